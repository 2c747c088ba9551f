// The property store: typed values, dimension checks, defaults for reset.
#include "host/PropertySet.h"

#include <algorithm>

namespace ofxhost {

// The switch names all four enumerators; "?" is returned only for a value outside them, such as an
// integer cast to PropType.
const char* propTypeName(PropType type) {
    switch (type) {
    case PropType::Pointer: return "pointer";
    case PropType::String: return "string";
    case PropType::Double: return "double";
    case PropType::Int: return "int";
    }
    return "?";
}

// The dimension is the length of the one vector that matches the property's type; the other three
// vectors are not counted even if they hold values.
std::size_t PropertySet::Property::size() const {
    switch (type) {
    case PropType::Pointer: return pointers.size();
    case PropType::String: return strings.size();
    case PropType::Double: return doubles.size();
    case PropType::Int: return ints.size();
    }
    return 0;
}

PropertySet::PropertySet(bool openToPlugin) : openToPlugin_(openToPlugin) {}

// Only the source is locked, because the new set is not reachable by any other thread yet. The
// mutex itself is not copied: the new set gets its own, and magic_ starts at kMagic from its
// initializer.
PropertySet::PropertySet(const PropertySet& other) {
    std::lock_guard<std::recursive_mutex> lock(other.mutex_);
    openToPlugin_ = other.openToPlugin_;
    props_ = other.props_;
    nextOrder_ = other.nextOrder_;
}

PropertySet& PropertySet::operator=(const PropertySet& other) {
    if (this == &other) return *this;
    // The self check must come first: scoped_lock is then given two distinct mutexes and locks
    // them without deadlock, even if two sets are assigned to each other at the same time from two
    // threads.
    std::scoped_lock lock(mutex_, other.mutex_);
    openToPlugin_ = other.openToPlugin_;
    props_ = other.props_;
    nextOrder_ = other.nextOrder_;
    return *this;
}

// The caller must already hold mutex_. Redefining an existing name keeps its first order number,
// so names() does not move it. It also marks the property host-defined, even if the plug-in
// created it.
PropertySet::Property& PropertySet::defineRaw(const std::string& name, PropType type) {
    auto it = props_.find(name);
    if (it == props_.end()) {
        it = props_.emplace(name, Property{}).first;
        it->second.order = nextOrder_++;
    }
    Property& p = it->second;
    std::size_t order = p.order;
    // Replacing the whole Property clears all value and default vectors. Redefining a name with
    // another type therefore leaves no stale values behind in the old type's vector.
    p = Property{};
    p.order = order;
    p.type = type;
    p.hostDefined = true;
    return p;
}

void PropertySet::defineString(const std::string& name, std::vector<std::string> values) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Property& p = defineRaw(name, PropType::String);
    // The defaults are copied before the values are moved into the live vector; the other order
    // would leave the defaults empty.
    p.defaultStrings = values;
    p.strings = std::move(values);
}

void PropertySet::defineInt(const std::string& name, std::vector<int> values) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Property& p = defineRaw(name, PropType::Int);
    p.defaultInts = values;
    p.ints = std::move(values);
}

void PropertySet::defineDouble(const std::string& name, std::vector<double> values) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Property& p = defineRaw(name, PropType::Double);
    p.defaultDoubles = values;
    p.doubles = std::move(values);
}

void PropertySet::definePointer(const std::string& name, std::vector<void*> values) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Property& p = defineRaw(name, PropType::Pointer);
    p.defaultPointers = values;
    p.pointers = std::move(values);
}

// Neither find overload locks; every caller takes mutex_ first. The const overload is the one the
// host-side convenience readers use.
PropertySet::Property* PropertySet::find(const char* name) {
    if (!name) return nullptr;
    auto it = props_.find(name);
    return it == props_.end() ? nullptr : &it->second;
}

const PropertySet::Property* PropertySet::find(const std::string& name) const {
    auto it = props_.find(name);
    return it == props_.end() ? nullptr : &it->second;
}

namespace {
// Each accessor returns a reference to one typed vector of a Property. This lets setOne and
// setMany share one body for all four types while still writing into the stored property.
auto stringsOf = [](auto& p) -> auto& { return p.strings; };
auto intsOf = [](auto& p) -> auto& { return p.ints; };
auto doublesOf = [](auto& p) -> auto& { return p.doubles; };
auto pointersOf = [](auto& p) -> auto& { return p.pointers; };
}  // namespace

// An unknown name is created only when the set is open to the plug-in. It then gets the requested
// type, is marked as plug-in-created and takes the next order number. A closed set answers
// Unknown. No value is ever converted between types: a mismatch gives WrongType.
template <typename T, typename Accessor>
PropStatus PropertySet::setOne(const char* name, PropType type, int index, const T& value, Accessor field) {
    if (!name) return PropStatus::Unknown;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Property* p = find(name);
    if (!p) {
        if (!openToPlugin_) return PropStatus::Unknown;
        Property fresh;
        fresh.type = type;
        fresh.hostDefined = false;
        fresh.order = nextOrder_++;
        p = &props_.emplace(name, std::move(fresh)).first->second;
    }
    if (p->type != type) return PropStatus::WrongType;
    auto& values = field(*p);
    // Growing by more than a little is a bad index, not a request for gigabytes.
    if (index < 0 || static_cast<std::size_t>(index) > values.size() + 1024) return PropStatus::BadIndex;
    // Padding fills the gap with value-initialized entries: empty strings, 0, 0.0 or nullptr. For
    // example, index 5 on a dimension-2 property fills indices 2 to 4.
    if (static_cast<std::size_t>(index) >= values.size()) values.resize(static_cast<std::size_t>(index) + 1);
    values[static_cast<std::size_t>(index)] = value;
    return PropStatus::OK;
}

template <typename T, typename Accessor>
PropStatus PropertySet::setMany(const char* name, PropType type, int count, const T* values, Accessor field) {
    // The count and pointer are checked before any property is created, so a rejected call never
    // adds a name.
    if (!name) return PropStatus::Unknown;
    if (count < 0 || (count > 0 && !values)) return PropStatus::BadIndex;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Property* p = find(name);
    if (!p) {
        if (!openToPlugin_) return PropStatus::Unknown;
        Property fresh;
        fresh.type = type;
        fresh.hostDefined = false;
        fresh.order = nextOrder_++;
        p = &props_.emplace(name, std::move(fresh)).first->second;
    }
    if (p->type != type) return PropStatus::WrongType;
    auto& stored = field(*p);
    // The vector is replaced, not merged: setting 4 values and then 2 leaves a dimension of 2, and
    // a count of 0 empties the property.
    stored.clear();
    for (int i = 0; i < count; ++i) {
        if constexpr (std::is_same_v<T, const char*>) {
            // A null entry in a string array is stored as an empty string, as setString does for a
            // null value.
            stored.emplace_back(values[i] ? values[i] : "");
        } else {
            stored.push_back(values[i]);
        }
    }
    return PropStatus::OK;
}

PropStatus PropertySet::setString(const char* name, int index, const char* value) {
    return setOne(name, PropType::String, index, std::string(value ? value : ""), stringsOf);
}
PropStatus PropertySet::setInt(const char* name, int index, int value) {
    return setOne(name, PropType::Int, index, value, intsOf);
}
PropStatus PropertySet::setDouble(const char* name, int index, double value) {
    return setOne(name, PropType::Double, index, value, doublesOf);
}
PropStatus PropertySet::setPointer(const char* name, int index, void* value) {
    return setOne(name, PropType::Pointer, index, value, pointersOf);
}
PropStatus PropertySet::setStringN(const char* name, int count, const char* const* values) {
    return setMany(name, PropType::String, count, values, stringsOf);
}
PropStatus PropertySet::setIntN(const char* name, int count, const int* values) {
    return setMany(name, PropType::Int, count, values, intsOf);
}
PropStatus PropertySet::setDoubleN(const char* name, int count, const double* values) {
    return setMany(name, PropType::Double, count, values, doublesOf);
}
PropStatus PropertySet::setPointerN(const char* name, int count, void* const* values) {
    return setMany(name, PropType::Pointer, count, values, pointersOf);
}

// A null output pointer gives BadIndex before the lock is taken. Getters never create properties,
// even on an open set. Unlike the setters, any index at or past the dimension is BadIndex.
#define OFXHOST_GET_ONE(TYPE, FIELD, EXPR)                                                                             \
    if (!value) return PropStatus::BadIndex;                                                                           \
    std::lock_guard<std::recursive_mutex> lock(mutex_);                                                                \
    Property* p = find(name);                                                                                          \
    if (!p) return PropStatus::Unknown;                                                                                \
    if (p->type != TYPE) return PropStatus::WrongType;                                                                 \
    if (index < 0 || static_cast<std::size_t>(index) >= p->FIELD.size()) return PropStatus::BadIndex;                  \
    *value = EXPR;                                                                                                     \
    return PropStatus::OK;

// The returned pointer points into the stored std::string; const is cast away only to fit the C
// signature.
PropStatus PropertySet::getString(const char* name, int index, char** value){
    OFXHOST_GET_ONE(PropType::String, strings,
                    const_cast<char*>(p->strings[static_cast<std::size_t>(index)].c_str()))} PropStatus
    PropertySet::getInt(const char* name, int index, int* value){
        OFXHOST_GET_ONE(PropType::Int, ints, p->ints[static_cast<std::size_t>(index)])} PropStatus
    PropertySet::getDouble(const char* name, int index, double* value){
        OFXHOST_GET_ONE(PropType::Double, doubles, p->doubles[static_cast<std::size_t>(index)])} PropStatus
    PropertySet::getPointer(const char* name, int index, void** value){
        OFXHOST_GET_ONE(PropType::Pointer, pointers, p->pointers[static_cast<std::size_t>(index)])}
#undef OFXHOST_GET_ONE

// A count below the dimension reads only the first count values. A count above it is BadIndex, and
// nothing is written in that case: for a dimension of 2, a count of 3 fails.
#define OFXHOST_GET_MANY(TYPE, FIELD, EXPR)                                                                            \
    if (count < 0 || (count > 0 && !values)) return PropStatus::BadIndex;                                              \
    std::lock_guard<std::recursive_mutex> lock(mutex_);                                                                \
    Property* p = find(name);                                                                                          \
    if (!p) return PropStatus::Unknown;                                                                                \
    if (p->type != TYPE) return PropStatus::WrongType;                                                                 \
    if (static_cast<std::size_t>(count) > p->FIELD.size()) return PropStatus::BadIndex;                                \
    for (int i = 0; i < count; ++i) values[i] = EXPR;                                                                  \
    return PropStatus::OK;

PropStatus PropertySet::getStringN(const char* name, int count, char** values){
    OFXHOST_GET_MANY(PropType::String, strings,
                     const_cast<char*>(p->strings[static_cast<std::size_t>(i)].c_str()))} PropStatus
    PropertySet::getIntN(const char* name, int count, int* values){
        OFXHOST_GET_MANY(PropType::Int, ints, p->ints[static_cast<std::size_t>(i)])} PropStatus
    PropertySet::getDoubleN(const char* name, int count, double* values){
        OFXHOST_GET_MANY(PropType::Double, doubles, p->doubles[static_cast<std::size_t>(i)])} PropStatus
    PropertySet::getPointerN(const char* name, int count, void** values){
        OFXHOST_GET_MANY(PropType::Pointer, pointers, p->pointers[static_cast<std::size_t>(i)])}
#undef OFXHOST_GET_MANY

// All four default vectors are restored, not just the one for the property's type. A
// plug-in-created property has empty defaults, so reset leaves it at dimension 0.
PropStatus PropertySet::reset(const char* name) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Property* p = find(name);
    if (!p) return PropStatus::Unknown;
    p->strings = p->defaultStrings;
    p->ints = p->defaultInts;
    p->doubles = p->defaultDoubles;
    p->pointers = p->defaultPointers;
    return PropStatus::OK;
}

// A null count pointer gives BadIndex before the lock; a null name reaches find and gives Unknown.
PropStatus PropertySet::dimension(const char* name, int* count) {
    if (!count) return PropStatus::BadIndex;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Property* p = find(name);
    if (!p) return PropStatus::Unknown;
    *count = static_cast<int>(p->size());
    return PropStatus::OK;
}

bool PropertySet::has(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return find(name) != nullptr;
}

std::string PropertySet::str(const std::string& name, int index, const std::string& fallback) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Property* p = find(name);
    if (!p || p->type != PropType::String || index < 0 || static_cast<std::size_t>(index) >= p->strings.size())
        return fallback;
    return p->strings[static_cast<std::size_t>(index)];
}

int PropertySet::integer(const std::string& name, int index, int fallback) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Property* p = find(name);
    if (!p || p->type != PropType::Int || index < 0 || static_cast<std::size_t>(index) >= p->ints.size())
        return fallback;
    return p->ints[static_cast<std::size_t>(index)];
}

// Int properties are also read as doubles. For an int property {1920, 1080}, dbl(name, 1) returns
// 1080.0.
double PropertySet::dbl(const std::string& name, int index, double fallback) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Property* p = find(name);
    if (!p || index < 0) return fallback;
    auto i = static_cast<std::size_t>(index);
    if (p->type == PropType::Double && i < p->doubles.size()) return p->doubles[i];
    if (p->type == PropType::Int && i < p->ints.size()) return p->ints[i];
    return fallback;
}

void* PropertySet::ptr(const std::string& name, int index) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Property* p = find(name);
    if (!p || p->type != PropType::Pointer || index < 0 || static_cast<std::size_t>(index) >= p->pointers.size())
        return nullptr;
    return p->pointers[static_cast<std::size_t>(index)];
}

std::vector<std::string> PropertySet::strings(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Property* p = find(name);
    return p && p->type == PropType::String ? p->strings : std::vector<std::string>{};
}

std::vector<int> PropertySet::ints(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Property* p = find(name);
    return p && p->type == PropType::Int ? p->ints : std::vector<int>{};
}

std::vector<double> PropertySet::doubles(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Property* p = find(name);
    if (!p) return {};
    if (p->type == PropType::Double) return p->doubles;
    // Ints are widened element by element, so an Int property gives the same values as doubles.
    if (p->type == PropType::Int) return std::vector<double>(p->ints.begin(), p->ints.end());
    return {};
}

int PropertySet::dim(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Property* p = find(name);
    return p ? static_cast<int>(p->size()) : 0;
}

PropType PropertySet::typeOf(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Property* p = find(name);
    // A missing name reports Int, the same as a real Int property; use has() to tell the two
    // apart.
    return p ? p->type : PropType::Int;
}

// props_ is keyed and sorted by name, so the pairs are sorted by their order numbers to restore
// definition order. Within one set each order number is used once, so the name never decides the
// sort.
std::vector<std::string> PropertySet::names() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::pair<std::size_t, std::string>> ordered;
    for (const auto& [name, p] : props_) ordered.emplace_back(p.order, name);
    std::sort(ordered.begin(), ordered.end());
    std::vector<std::string> out;
    for (auto& o : ordered) out.push_back(o.second);
    return out;
}

// names() takes and releases the lock on its own, and each lookup then locks again. A name the
// host later redefines through defineRaw becomes host-defined and drops out of this list.
std::vector<std::string> PropertySet::pluginCreatedNames() const {
    std::vector<std::string> out;
    for (const std::string& n : names()) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!find(n)->hostDefined) out.push_back(n);
    }
    return out;
}

}  // namespace ofxhost
