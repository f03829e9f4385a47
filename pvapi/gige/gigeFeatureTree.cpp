/*
 * Reads and writes a camera's GenICam features by name through aravis, checking type, access and
 * value before a write goes out. A typed call goes through reach, which finds the node with
 * lookup, compares its type and asks accessOf what is allowed now; the value call follows on the
 * same node. list and info build descriptions with describe instead, taking categories from an
 * index made on first use. Failures pass through take, which turns a GError into a status and
 * records a lost link in linkLost_.
 */
#include "gigeFeatureSource.h"
#include "gigeFeatures.h"

#include <cmath>
#include <cstring>

namespace pvgige {

using pvapi::FeatureInfo;
using pvapi::FeatureReadable;
using pvapi::FeatureType;
using pvapi::FeatureWritable;

namespace {

// The type this interface gives a node; false for what it cannot carry.
bool carriedType(ArvGcNode *node, FeatureType *type)
{
    if (!ARV_IS_GC_FEATURE_NODE(node))
        return false;
    // Raw bytes: a Register implements the integer interface in aravis, but
    // its value is a block of any length.
    const char *name = G_OBJECT_TYPE_NAME(node);
    // Needed before kindOfNode, whose fallback on interfaces would return a Register as an
    // Integer.
    if (std::strcmp(name, "ArvGcRegisterNode") == 0 || std::strcmp(name, "ArvGcStructRegNode") == 0)
        return false;
    // The type is stored before the interface test, so callers must not use *type when this
    // returns false. The test matters because kindOfNode judges several classes by name alone,
    // while later calls cast the node to the integer, float or string interface.
    switch (FeatureTranslator::kindOfNode(node)) {
    case FeatureTranslator::Kind::Integer:
        *type = FeatureType::Integer;
        return ARV_IS_GC_INTEGER(node);
    case FeatureTranslator::Kind::Float:
        *type = FeatureType::Float;
        return ARV_IS_GC_FLOAT(node);
    case FeatureTranslator::Kind::Enumeration: *type = FeatureType::Enumeration; return true;
    case FeatureTranslator::Kind::Boolean: *type = FeatureType::Boolean; return true;
    case FeatureTranslator::Kind::String:
        *type = FeatureType::String;
        return ARV_IS_GC_STRING(node);
    case FeatureTranslator::Kind::Command: *type = FeatureType::Command; return true;
    default: return false;
    }
}

const char *orEmpty(const char *text) { return text ? text : ""; }

} // namespace

// Frees the error but cannot clear the caller's pointer, which is passed by value: a GError
// variable may be used again after ePvErrSuccess, when it is still null, but not after a failure.
// linkLost_ outlasts later calls that succeed, until clearLink.
tPvErr FeatureTree::take(GError *error)
{
    bool link = false;
    tPvErr e = statusOfError(error, &link);
    if (link)
        linkLost_ = true;
    if (error)
        g_error_free(error);
    return e;
}

// Goes down with path as a stack: a category's name is pushed before its children and popped
// after, so a feature under Root, then A, then B is stored with the path {A, B}, without Root.
// Since categoriesSeen admits a name once, the recursion ends even for a description that loops.
void FeatureTree::walk(ArvGc *genicam, ArvGcNode *category, std::vector<std::string> *path,
                       std::unordered_map<std::string, bool> *categoriesSeen)
{
    // Names copied first: the category rebuilds its list when asked again.
    std::vector<std::string> names;
    for (const GSList *i = arv_gc_category_get_features(ARV_GC_CATEGORY(category)); i; i = i->next)
        if (i->data)
            names.emplace_back(static_cast<const char *>(i->data));
    for (const std::string &name : names) {
        ArvGcNode *node = arv_gc_get_node(genicam, name.c_str());
        if (!node)
            continue;
        if (ARV_IS_GC_CATEGORY(node)) {
            // A category named twice (or in a loop) is walked once.
            if (!categoriesSeen->emplace(name, true).second)
                continue;
            path->push_back(name);
            walk(genicam, node, path, categoriesSeen);
            path->pop_back();
            continue;
        }
        FeatureType type;
        if (!carriedType(node, &type) || byName_.count(name))
            continue;
        // The index is taken before the push, so it equals the position the new entry gets; with
        // the two lines swapped it would be one too high.
        byName_.emplace(name, listed_.size());
        listed_.push_back({name, node, type, *path});
    }
}

void FeatureTree::index()
{
    if (indexed_)
        return;
    // Set before the walk: a device with no description or no Root category gets an empty list and
    // is not tried again.
    indexed_ = true;
    ArvGc *genicam = arv_device_get_genicam(device_);
    ArvGcNode *root = genicam ? arv_gc_get_node(genicam, "Root") : nullptr;
    if (!root || !ARV_IS_GC_CATEGORY(root))
        return;
    std::vector<std::string> path;
    std::unordered_map<std::string, bool> seen{{"Root", true}};
    walk(genicam, root, &path, &seen);
}

// Asks the description directly and not the index, which is why a feature outside the category
// tree can be reached. *node is written on success alone, while *type may change on a failure too.
tPvErr FeatureTree::lookup(const char *name, ArvGcNode **node, FeatureType *type)
{
    if (!name || !*name)
        return ePvErrNotFound;
    ArvGc *genicam = arv_device_get_genicam(device_);
    ArvGcNode *n = genicam ? arv_gc_get_node(genicam, name) : nullptr;
    if (!n || !carriedType(n, type))
        return ePvErrNotFound;
    GError *error = nullptr;
    bool implemented = arv_gc_feature_node_is_implemented(ARV_GC_FEATURE_NODE(n), &error);
    // One whose pIsImplemented cannot be read is taken as there (it is
    // then refused as unavailable).
    if (tPvErr e = take(error); e == ePvErrUnplugged)
        return e;
    else if (e == ePvErrSuccess && !implemented)
        return ePvErrNotFound;
    *node = n;
    return ePvErrSuccess;
}

// A camera that fails to answer does not fail this call unless the link is gone: an unreadable
// availability counts as unavailable, an unreadable lock as locked. A read-write feature that is
// locked, or on a camera opened without control, comes out as readable; a write-only one comes out
// as 0.
tPvErr FeatureTree::accessOf(ArvGcNode *node, FeatureType type, unsigned *access)
{
    ArvGcFeatureNode *feature = ARV_GC_FEATURE_NODE(node);
    GError *error = nullptr;
    bool available = arv_gc_feature_node_is_available(feature, &error);
    tPvErr e = take(error);
    if (e == ePvErrUnplugged)
        return e;
    *access = 0;
    if (e || !available)
        return ePvErrSuccess;
    switch (arv_gc_feature_node_get_actual_access_mode(feature)) {
    case ARV_GC_ACCESS_MODE_RO: *access = FeatureReadable; break;
    case ARV_GC_ACCESS_MODE_WO: *access = FeatureWritable; break;
    default: *access = FeatureReadable | FeatureWritable; break;
    }
    if (type == FeatureType::Command)
        *access &= FeatureWritable;
    // The lock is asked for only where writing is still possible, which spares a read-only feature
    // that read. error is still null here, as a failed availability read has already returned.
    if (*access & FeatureWritable) {
        bool locked = arv_gc_feature_node_is_locked(feature, &error);
        e = take(error);
        if (e == ePvErrUnplugged)
            return e;
        if (e || locked || !master_)
            *access &= ~unsigned(FeatureWritable);
    }
    return ePvErrSuccess;
}

// The order is existence, type, access. The type match is what permits the callers' casts to the
// aravis interface of that type. The bits of need must be present together, so a read-only feature
// asked for FeatureWritable gives ePvErrAccessDenied.
tPvErr FeatureTree::reach(const char *name, FeatureType type, unsigned need, ArvGcNode **node)
{
    FeatureType actual;
    if (tPvErr e = lookup(name, node, &actual))
        return e;
    if (actual != type)
        return ePvErrWrongType;
    unsigned access = 0;
    if (tPvErr e = accessOf(*node, type, &access))
        return e;
    return (access & need) == need ? ePvErrSuccess : ePvErrAccessDenied;
}

tPvErr FeatureTree::availableEntries(ArvGcNode *enumeration, std::vector<std::string> *entries)
{
    // aravis keeps its entry list in reverse: the description's children
    // give the camera's own order.
    entries->clear();
    for (ArvDomNode *child = arv_dom_node_get_first_child(ARV_DOM_NODE(enumeration)); child;
         child = arv_dom_node_get_next_sibling(child)) {
        if (!ARV_IS_GC_ENUM_ENTRY(child))
            continue;
        ArvGcFeatureNode *entry = ARV_GC_FEATURE_NODE(child);
        GError *error = nullptr;
        // An entry that cannot be read is left out and the others go on; a lost link ends the loop
        // with the list filled in part. GLib wants a null GError at each call, so availability is
        // asked only when the first read gave no error.
        bool offered = arv_gc_feature_node_is_implemented(entry, &error);
        if (offered && !error)
            offered = arv_gc_feature_node_is_available(entry, &error);
        if (tPvErr e = take(error)) {
            if (e == ePvErrUnplugged)
                return e;
            continue;
        }
        if (offered)
            entries->emplace_back(orEmpty(arv_gc_feature_node_get_name(entry)));
    }
    return ePvErrSuccess;
}

// Builds the description in d and moves it out at the end, so *info is unchanged when the link is
// lost, the one failure that is returned.
tPvErr FeatureTree::describe(ArvGcNode *node, FeatureType type, const std::vector<std::string> &category,
                             FeatureInfo *info)
{
    ArvGcFeatureNode *feature = ARV_GC_FEATURE_NODE(node);
    FeatureInfo d;
    d.name = orEmpty(arv_gc_feature_node_get_name(feature));
    d.type = type;
    if (tPvErr e = accessOf(node, type, &d.access))
        return e;
    d.displayName = orEmpty(arv_gc_feature_node_get_display_name(feature));
    d.description = orEmpty(arv_gc_feature_node_get_description(feature));
    if (d.description.empty())
        d.description = orEmpty(arv_gc_feature_node_get_tooltip(feature));
    d.category = category;
    // A range the camera cannot give now (an unavailable feature's) is left
    // at its default; only a lost link fails the call.
    GError *error = nullptr;
    switch (type) {
    case FeatureType::Integer: {
        ArvGcInteger *integer = ARV_GC_INTEGER(node);
        // Once one read has failed the next are skipped, since GLib forbids passing on an error
        // that is already set. The 0 and 1 used instead are not published, as the range is copied
        // only on success.
        std::int64_t min = arv_gc_integer_get_min(integer, &error);
        std::int64_t max = error ? 0 : arv_gc_integer_get_max(integer, &error);
        std::int64_t inc = error ? 1 : arv_gc_integer_get_inc(integer, &error);
        tPvErr e = take(error);
        if (e == ePvErrUnplugged)
            return e;
        if (e == ePvErrSuccess) {
            d.intMinimum = min;
            d.intMaximum = max;
            d.intIncrement = inc > 0 ? inc : 1;
        }
        d.unit = orEmpty(arv_gc_integer_get_unit(integer));
        break;
    }
    case FeatureType::Float: {
        ArvGcFloat *number = ARV_GC_FLOAT(node);
        double min = arv_gc_float_get_min(number, &error);
        double max = error ? 0 : arv_gc_float_get_max(number, &error);
        tPvErr e = take(error);
        if (e == ePvErrUnplugged)
            return e;
        // aravis gives the whole double range where the camera names none.
        bool named = std::isfinite(min) && std::isfinite(max) && (min > -G_MAXDOUBLE || max < G_MAXDOUBLE);
        // One real bound is enough: 0 to G_MAXDOUBLE is reported, -G_MAXDOUBLE to G_MAXDOUBLE is
        // not. An infinite bound drops the whole range.
        if (e == ePvErrSuccess && named) {
            d.floatMinimum = min;
            d.floatMaximum = max;
        }
        d.unit = orEmpty(arv_gc_float_get_unit(number));
        break;
    }
    case FeatureType::Enumeration:
        if (tPvErr e = availableEntries(node, &d.entries))
            return e;
        break;
    default: break;
    }
    *info = std::move(d);
    return ePvErrSuccess;
}

// Gathers into a local vector and swaps at the end, so *features keeps its old content if the link
// is lost halfway. The index holds what the description names, so whether the camera implements it
// is asked here.
tPvErr FeatureTree::list(std::vector<FeatureInfo> *features)
{
    index();
    std::vector<FeatureInfo> all;
    all.reserve(listed_.size());
    for (const Listed &l : listed_) {
        GError *error = nullptr;
        bool implemented = arv_gc_feature_node_is_implemented(ARV_GC_FEATURE_NODE(l.node), &error);
        tPvErr e = take(error);
        if (e == ePvErrUnplugged)
            return e;
        if (e == ePvErrSuccess && !implemented)
            continue;
        FeatureInfo info;
        if (tPvErr d = describe(l.node, l.type, l.category, &info))
            return d;
        all.push_back(std::move(info));
    }
    features->swap(all);
    return ePvErrSuccess;
}

tPvErr FeatureTree::info(const char *name, FeatureInfo *info)
{
    ArvGcNode *node = nullptr;
    FeatureType type;
    if (tPvErr e = lookup(name, &node, &type))
        return e;
    // byName_ is empty until index has run, so without this a first call to info would give no
    // category. A feature outside the tree gets an empty one.
    index();
    static const std::vector<std::string> none;
    auto listed = byName_.find(name);
    return describe(node, type, listed == byName_.end() ? none : listed_[listed->second].category, info);
}

// --- values --------------------------------------------------------------------

tPvErr FeatureTree::getInteger(const char *name, std::int64_t *value)
{
    // *value is written on success alone, as in the other getters, so a caller's default survives
    // a failure.
    ArvGcNode *node = nullptr;
    if (tPvErr e = reach(name, FeatureType::Integer, FeatureReadable, &node))
        return e;
    GError *error = nullptr;
    std::int64_t v = arv_gc_integer_get_value(ARV_GC_INTEGER(node), &error);
    tPvErr e = take(error);
    if (e == ePvErrSuccess)
        *value = v;
    return e;
}

// A range that cannot be read refuses the write. Steps count from the minimum, not from 0: with
// min 2 and inc 4, value 10 passes as 8 % 4 is 0, while 8 is refused as 6 % 4 is 2. An increment
// of 1 or less means no step check.
tPvErr FeatureTree::setInteger(const char *name, std::int64_t value)
{
    ArvGcNode *node = nullptr;
    if (tPvErr e = reach(name, FeatureType::Integer, FeatureWritable, &node))
        return e;
    ArvGcInteger *integer = ARV_GC_INTEGER(node);
    GError *error = nullptr;
    std::int64_t min = arv_gc_integer_get_min(integer, &error);
    std::int64_t max = error ? 0 : arv_gc_integer_get_max(integer, &error);
    std::int64_t inc = error ? 1 : arv_gc_integer_get_inc(integer, &error);
    if (tPvErr e = take(error))
        return e;
    if (value < min || value > max)
        return ePvErrOutOfRange;
    // value >= min: the difference fits in 64 unsigned bits.
    if (inc > 1 && (std::uint64_t(value) - std::uint64_t(min)) % std::uint64_t(inc) != 0)
        return ePvErrOutOfRange;
    arv_gc_integer_set_value(integer, value, &error);
    return take(error);
}

tPvErr FeatureTree::getFloat(const char *name, double *value)
{
    ArvGcNode *node = nullptr;
    if (tPvErr e = reach(name, FeatureType::Float, FeatureReadable, &node))
        return e;
    GError *error = nullptr;
    double v = arv_gc_float_get_value(ARV_GC_FLOAT(node), &error);
    tPvErr e = take(error);
    if (e == ePvErrSuccess)
        *value = v;
    return e;
}

tPvErr FeatureTree::setFloat(const char *name, double value)
{
    ArvGcNode *node = nullptr;
    if (tPvErr e = reach(name, FeatureType::Float, FeatureWritable, &node))
        return e;
    ArvGcFloat *number = ARV_GC_FLOAT(node);
    GError *error = nullptr;
    double min = arv_gc_float_get_min(number, &error);
    double max = error ? 0 : arv_gc_float_get_max(number, &error);
    if (tPvErr e = take(error))
        return e;
    // NaN compares false with both bounds and would pass the range test, hence isfinite.
    if (!std::isfinite(value) || value < min || value > max)
        return ePvErrOutOfRange;
    arv_gc_float_set_value(number, value, &error);
    return take(error);
}

tPvErr FeatureTree::getEnum(const char *name, std::string *entry)
{
    ArvGcNode *node = nullptr;
    if (tPvErr e = reach(name, FeatureType::Enumeration, FeatureReadable, &node))
        return e;
    GError *error = nullptr;
    const char *v = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), &error);
    tPvErr e = take(error);
    if (e == ePvErrSuccess)
        *entry = orEmpty(v);
    return e;
}

tPvErr FeatureTree::setEnum(const char *name, const char *entry)
{
    ArvGcNode *node = nullptr;
    if (tPvErr e = reach(name, FeatureType::Enumeration, FeatureWritable, &node))
        return e;
    std::vector<std::string> entries;
    if (tPvErr e = availableEntries(node, &entries))
        return e;
    // The match is exact, case included, and a null entry matches nothing; either way the call
    // ends with ePvErrOutOfRange before a write.
    bool offered = false;
    for (const std::string &candidate : entries)
        offered = offered || (entry && candidate == entry);
    if (!offered)
        return ePvErrOutOfRange;
    GError *error = nullptr;
    arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(node), entry, &error);
    return take(error);
}

tPvErr FeatureTree::getBoolean(const char *name, bool *value)
{
    ArvGcNode *node = nullptr;
    if (tPvErr e = reach(name, FeatureType::Boolean, FeatureReadable, &node))
        return e;
    GError *error = nullptr;
    bool v = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), &error);
    tPvErr e = take(error);
    if (e == ePvErrSuccess)
        *value = v;
    return e;
}

tPvErr FeatureTree::setBoolean(const char *name, bool value)
{
    ArvGcNode *node = nullptr;
    if (tPvErr e = reach(name, FeatureType::Boolean, FeatureWritable, &node))
        return e;
    GError *error = nullptr;
    arv_gc_boolean_set_value(ARV_GC_BOOLEAN(node), value, &error);
    return take(error);
}

tPvErr FeatureTree::getString(const char *name, std::string *value)
{
    ArvGcNode *node = nullptr;
    if (tPvErr e = reach(name, FeatureType::String, FeatureReadable, &node))
        return e;
    GError *error = nullptr;
    const char *v = arv_gc_string_get_value(ARV_GC_STRING(node), &error);
    tPvErr e = take(error);
    if (e == ePvErrSuccess)
        *value = orEmpty(v);
    return e;
}

tPvErr FeatureTree::setString(const char *name, const char *value)
{
    ArvGcNode *node = nullptr;
    if (tPvErr e = reach(name, FeatureType::String, FeatureWritable, &node))
        return e;
    if (!value)
        return ePvErrOutOfRange;
    ArvGcString *text = ARV_GC_STRING(node);
    GError *error = nullptr;
    std::int64_t max = arv_gc_string_get_max_length(text, &error);
    if (tPvErr e = take(error))
        return e;
    // The length is in bytes without the terminator: with a maximum of 16, 16 bytes pass and 17 do
    // not. A negative maximum is taken as no limit.
    if (max >= 0 && std::int64_t(std::strlen(value)) > max)
        return ePvErrOutOfRange;
    arv_gc_string_set_value(text, value, &error);
    return take(error);
}

tPvErr FeatureTree::runCommand(const char *name)
{
    ArvGcNode *node = nullptr;
    if (tPvErr e = reach(name, FeatureType::Command, FeatureWritable, &node))
        return e;
    GError *error = nullptr;
    // Returns when the execute call does; nothing here waits for the camera to finish the command.
    arv_gc_command_execute(ARV_GC_COMMAND(node), &error);
    return take(error);
}

} // namespace pvgige
