/*
 * Builds a camera description by inserting text into an existing one. The nodes between the
 * FeatureExtras tags of a second file, and any generated features, go in before the end of the
 * base description, while references to their categories go to the end of its Root category.
 * generatedNodes makes the features, with reg writing the registers behind them, and hands the
 * categories back separately. Nothing is parsed as XML, so tags are found only when written
 * exactly as expected.
 */
#include "featureFakeXml.h"
#include "fakeXmlFile.h"

#include <fstream>
#include <sstream>

namespace gigenet {

namespace {

// The result is the state of the file stream, which has failed when the file could not be opened.
// An empty file only marks the string stream, so it counts as read.
bool readFile(const std::string &path, std::string *text)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    *text = s.str();
    return bool(in);
}

// Each generated feature owns 16 bytes from here: 500 end at 0xbf40, inside
// the fake's 64 KiB and clear of every register it or the tests use.
constexpr unsigned generatedBase = 0xa000;

// One register node of 4 or 8 bytes for a feature's pValue to point at. extra is raw XML placed
// before the Endianess element, such as the sign an IntReg has and a FloatReg does not.
std::string reg(const std::string &name, unsigned address, const char *kind, int length, const char *extra)
{
    std::ostringstream x;
    x << "<" << kind << " Name=\"" << name << "\"><Address>0x" << std::hex << address << std::dec
      << "</Address><Length>" << length << "</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>" << extra
      << "<Endianess>BigEndian</Endianess></" << kind << ">\n";
    return x.str();
}

// Returns the feature and register nodes and sets *categories to the category nodes. The number
// decides everything: feature 7 has 7 % 6 = 1, so it is Gen7Float with its register Gen7FloatReg
// at 0xa000 + 112 = 0xa070, listed in GenGroup0.
std::string generatedNodes(int count, std::string *categories)
{
    static const char *const kinds[] = {"Int", "Float", "Enum", "Bool", "Text", "Run"};
    constexpr int perGroup = 50;
    std::ostringstream nodes, top;
    top << "<Category Name=\"GeneratedFeatures\">";
    // Rounds the number of groups up: 120 features give groups 0, 1 and 2, the last with features
    // 100 to 119.
    for (int g = 0; g * perGroup < count; g++)
        top << "<pFeature>GenGroup" << g << "</pFeature>";
    top << "</Category>\n";
    for (int g = 0; g * perGroup < count; g++) {
        top << "<Category Name=\"GenGroup" << g << "\">";
        for (int i = g * perGroup; i < count && i < (g + 1) * perGroup; i++)
            top << "<pFeature>Gen" << i << kinds[i % 6] << "</pFeature>";
        top << "</Category>\n";
    }
    for (int i = 0; i < count; i++) {
        // Must be put together exactly as in the pFeature lines above, or the categories would
        // point at nodes that do not exist.
        const std::string name = "Gen" + std::to_string(i) + kinds[i % 6];
        const std::string r = name + "Reg";
        const unsigned at = generatedBase + 16u * unsigned(i);
        const std::string tip = "<ToolTip>Generated feature " + std::to_string(i) + ".</ToolTip>";
        switch (i % 6) {
        case 0:
            nodes << "<Integer Name=\"" << name << "\">" << tip << "<pValue>" << r
                  << "</pValue><Min>0</Min><Max>1000</Max><Inc>2</Inc><Unit>count</Unit></Integer>\n"
                  << reg(r, at, "IntReg", 4, "<Sign>Unsigned</Sign>");
            break;
        case 1:
            nodes << "<Float Name=\"" << name << "\">" << tip << "<pValue>" << r
                  << "</pValue><Min>-5</Min><Max>5</Max><Unit>V</Unit></Float>\n"
                  << reg(r, at, "FloatReg", 8, "");
            break;
        case 2:
            nodes << "<Enumeration Name=\"" << name << "\">" << tip
                  << "<EnumEntry Name=\"Alpha\"><Value>0</Value></EnumEntry>"
                     "<EnumEntry Name=\"Beta\"><Value>1</Value></EnumEntry>"
                     "<EnumEntry Name=\"Gamma\"><Value>2</Value></EnumEntry>"
                     "<EnumEntry Name=\"Delta\"><Value>3</Value></EnumEntry><pValue>"
                  << r << "</pValue></Enumeration>\n"
                  << reg(r, at, "IntReg", 4, "<Sign>Unsigned</Sign>");
            break;
        case 3:
            nodes << "<Boolean Name=\"" << name << "\">" << tip << "<pValue>" << r
                  << "</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>\n"
                  << reg(r, at, "IntReg", 4, "<Sign>Unsigned</Sign>");
            break;
        // A string needs no node in front of its register: StringReg is both, and its 16 bytes
        // fill the feature's whole share.
        case 4: {
            std::ostringstream s;
            s << "<StringReg Name=\"" << name << "\">" << tip << "<Address>0x" << std::hex << at << std::dec
              << "</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>\n";
            nodes << s.str();
            break;
        }
        default:
            nodes << "<Command Name=\"" << name << "\">" << tip << "<pValue>" << r
                  << "</pValue><CommandValue>1</CommandValue></Command>\n"
                  << reg(r, at, "IntReg", 4, "<Sign>Unsigned</Sign>");
            break;
        }
    }
    *categories = top.str();
    return nodes.str();
}

} // namespace

std::string writeFeatureFakeXml(const std::string &baseXml, const std::string &extrasXml, int generated)
{
    std::string xml, extras;
    if (!readFile(baseXml, &xml) || !readFile(extrasXml, &extras))
        return "";
    const std::string openTag = "<FeatureExtras>", closeTag = "</FeatureExtras>";
    // The first opening and the last closing tag, so the extras are everything between the
    // outermost pair.
    const std::size_t from = extras.find(openTag), to = extras.rfind(closeTag);
    const std::size_t root = xml.find("<Category Name=\"Root\"");
    // The first closing tag after Root's start is Root's own, as categories name each other and
    // are not nested. A missing Root is passed on as npos and refused below.
    const std::size_t rootEnd = root == std::string::npos ? root : xml.find("</Category>", root);
    if (from == std::string::npos || to == std::string::npos || to < from || rootEnd == std::string::npos)
        return "";
    std::string added = extras.substr(from + openTag.size(), to - from - openTag.size());
    std::string top = "<pFeature>ExtraFeatures</pFeature>";
    if (generated > 0) {
        std::string categories;
        added += generatedNodes(generated, &categories);
        added += categories;
        top += "<pFeature>GeneratedFeatures</pFeature>";
    }
    // Root's own features first, then the added categories, in that order.
    xml.insert(rootEnd, top + "\n");
    // Searched only now, because the insertion into Root has moved everything behind it.
    const std::size_t end = xml.rfind("</RegisterDescription>");
    if (end == std::string::npos)
        return "";
    xml.insert(end, added);
    return writeFakeXmlFile(xml, "feature-fake");
}

} // namespace gigenet
