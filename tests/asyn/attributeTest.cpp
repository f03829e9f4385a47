// NDAttribute and NDAttributeList: replace in place, copy, find, conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NDAttributeList.h"

namespace {

// Passing null to next starts the walk, passing an attribute gives its follower, and null ends it,
// so the names come out in list order.
std::vector<std::string> names(NDAttributeList &list)
{
    std::vector<std::string> out;
    for (NDAttribute *a = list.next(nullptr); a; a = list.next(a))
        out.push_back(a->getName());
    return out;
}

// The odd starting value shows up in the comparison if the conversion fails and writes nothing.
epicsInt32 intOf(NDAttribute *a)
{
    epicsInt32 v = -999;
    EXPECT_EQ(0, a->getValue(NDAttrInt32, &v));
    return v;
}

TEST(AttributeList, AddReplacesTheValueOfTheSameNameAndKeepsOrder)
{
    NDAttributeList list;
    epicsInt32 one = 1, two = 2, three = 3;
    NDAttribute *bayer = list.add("BayerPattern", "Bayer Pattern", NDAttrInt32, &one);
    list.add("ColorMode", "Color Mode", NDAttrInt32, &two);
    NDAttribute *again = list.add("BayerPattern", "Bayer Pattern", NDAttrInt32, &three);
    // The second add changes the existing attribute in place, so the count stays 2 and
    // BayerPattern stays first.
    EXPECT_EQ(bayer, again) << "a pointer taken before the replace stays valid";
    EXPECT_EQ(2, list.count());
    EXPECT_EQ((std::vector<std::string>{"BayerPattern", "ColorMode"}), names(list));
    EXPECT_EQ(3, intOf(list.find("BayerPattern")));

    // The type may change with the value.
    const char *text = "RGGB";
    // A string is passed as the character pointer itself, where numbers pass the address of a
    // variable. The cast is there because add takes a non-const pointer.
    list.add("BayerPattern", "as text", NDAttrString, const_cast<char *>(text));
    std::string s;
    EXPECT_EQ(0, list.find("BayerPattern")->getValue(s));
    EXPECT_EQ("RGGB", s);
    EXPECT_STREQ("as text", list.find("BayerPattern")->getDescription());
    EXPECT_EQ(nullptr, list.find("Missing"));
}

TEST(AttributeList, CopyAddsOrReplacesWithoutTouchingOthers)
{
    NDAttributeList from, to;
    epicsInt32 a = 10, b = 20, old = 99, keep = 5;
    from.add("A", "", NDAttrInt32, &a);
    from.add("B", "", NDAttrInt32, &b);
    to.add("B", "", NDAttrInt32, &old);
    to.add("KEEP", "", NDAttrInt32, &keep);
    ASSERT_EQ(0, from.copy(&to));
    // B was already in the target and keeps its place, KEEP is not touched, and A is new and goes
    // to the end.
    EXPECT_EQ((std::vector<std::string>{"B", "KEEP", "A"}), names(to));
    EXPECT_EQ(20, intOf(to.find("B")));
    EXPECT_EQ(10, intOf(to.find("A")));
    EXPECT_EQ(5, intOf(to.find("KEEP")));
    // Deep copy: changing the source later leaves the copy alone.
    epicsInt32 changed = 11;
    from.add("A", "", NDAttrInt32, &changed);
    EXPECT_EQ(10, intOf(to.find("A")));
    // Copying a list onto itself must succeed and leave its two attributes as they are.
    EXPECT_EQ(0, from.copy(&from));
    EXPECT_EQ(2, from.count());
}

TEST(AttributeList, RemoveAndClear)
{
    NDAttributeList list;
    epicsInt32 v = 1;
    list.add("X", "", NDAttrInt32, &v);
    list.add("Y", "", NDAttrInt32, &v);
    EXPECT_EQ(0, list.remove("X"));
    // The name is already gone, so a second removal reports -1.
    EXPECT_EQ(-1, list.remove("X"));
    EXPECT_EQ(1, list.count());
    list.clear();
    EXPECT_EQ(0, list.count());
    EXPECT_EQ(nullptr, list.next(nullptr));
}

TEST(Attribute, NumericValuesConvertAndStringsTruncate)
{
    epicsUInt16 u16 = 65535;
    epicsFloat64 f = -2.75;
    epicsInt8 i8 = -5;
    NDAttribute a("u16", "", NDAttrSourceDriver, "", NDAttrUInt16, &u16);
    NDAttribute b("f64", "", NDAttrSourceDriver, "", NDAttrFloat64, &f);
    NDAttribute c("i8", "", NDAttrSourceDriver, "", NDAttrInt8, &i8);
    epicsInt32 i32 = 0;
    epicsFloat64 d = 0;
    EXPECT_EQ(0, a.getValue(NDAttrInt32, &i32));
    // The unsigned 16-bit value widens to 65535; read as signed it would be -1.
    EXPECT_EQ(65535, i32);
    EXPECT_EQ(0, b.getValue(NDAttrInt32, &i32));
    // Conversion cuts towards zero, so -2.75 becomes -2 and not -3.
    EXPECT_EQ(-2, i32);
    EXPECT_EQ(0, c.getValue(NDAttrFloat64, &d));
    EXPECT_EQ(-5.0, d);
    char small[4];
    EXPECT_EQ(-1, a.getValue(NDAttrString, small, sizeof small)) << "number as string";

    const char *text = "abcdef";
    NDAttribute s("s", "", NDAttrSourceDriver, "", NDAttrString, const_cast<char *>(text));
    // Four bytes hold three characters and the terminator, so "abcdef" is cut to "abc", and the
    // call still counts as a success.
    EXPECT_EQ(0, s.getValue(NDAttrString, small, sizeof small));
    EXPECT_STREQ("abc", small);
    size_t size = 0;
    NDAttrDataType_t type;
    s.getValueInfo(&type, &size);
    EXPECT_EQ(NDAttrString, type);
    // Six characters plus the terminator.
    EXPECT_EQ(7u, size);
    EXPECT_EQ(-1, s.getValue(NDAttrInt32, &i32));

    // A null value pointer makes an attribute without a value. Reading it fails and leaves the
    // caller's variable alone, which the 77 shows.
    NDAttribute undefined("u", "", NDAttrSourceDriver, "", NDAttrInt32, nullptr);
    i32 = 77;
    EXPECT_EQ(-1, undefined.getValue(NDAttrInt32, &i32));
    EXPECT_EQ(77, i32);
}

} // namespace
