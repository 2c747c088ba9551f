// A typed, indexed property store: the host side of every OFX property set.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ofxhost {

enum class PropType { Pointer, String, Double, Int };

enum class PropStatus { OK, Unknown, BadIndex, WrongType };

const char* propTypeName(PropType type);

class PropertySet {
public:
    // `openToPlugin`: the plug-in may create properties the host did not define (descriptors).
    explicit PropertySet(bool openToPlugin = false);
    PropertySet(const PropertySet& other);
    PropertySet& operator=(const PropertySet& other);

    // Host-side definitions: the values given also become the values propReset restores.
    void defineString(const std::string& name, std::vector<std::string> values);
    void defineInt(const std::string& name, std::vector<int> values);
    void defineDouble(const std::string& name, std::vector<double> values);
    void definePointer(const std::string& name, std::vector<void*> values);
    void defineString(const std::string& name, const std::string& value) {
        defineString(name, std::vector<std::string>{value});
    }
    void defineInt(const std::string& name, int value) { defineInt(name, std::vector<int>{value}); }
    void defineDouble(const std::string& name, double value) { defineDouble(name, std::vector<double>{value}); }
    void definePointer(const std::string& name, void* value) { definePointer(name, std::vector<void*>{value}); }

    // Suite-level access. Setting index == dimension appends; a larger index pads.
    PropStatus setString(const char* name, int index, const char* value);
    PropStatus setInt(const char* name, int index, int value);
    PropStatus setDouble(const char* name, int index, double value);
    PropStatus setPointer(const char* name, int index, void* value);
    PropStatus setStringN(const char* name, int count, const char* const* values);
    PropStatus setIntN(const char* name, int count, const int* values);
    PropStatus setDoubleN(const char* name, int count, const double* values);
    PropStatus setPointerN(const char* name, int count, void* const* values);

    // Returned strings stay valid until that property is set again or the set is destroyed.
    PropStatus getString(const char* name, int index, char** value);
    PropStatus getInt(const char* name, int index, int* value);
    PropStatus getDouble(const char* name, int index, double* value);
    PropStatus getPointer(const char* name, int index, void** value);
    PropStatus getStringN(const char* name, int count, char** values);
    PropStatus getIntN(const char* name, int count, int* values);
    PropStatus getDoubleN(const char* name, int count, double* values);
    PropStatus getPointerN(const char* name, int count, void** values);

    PropStatus reset(const char* name);
    PropStatus dimension(const char* name, int* count);

    // Convenience for host code: a missing property or index gives the fallback.
    bool has(const std::string& name) const;
    std::string str(const std::string& name, int index = 0, const std::string& fallback = "") const;
    int integer(const std::string& name, int index = 0, int fallback = 0) const;
    double dbl(const std::string& name, int index = 0, double fallback = 0.0) const;
    void* ptr(const std::string& name, int index = 0) const;
    std::vector<std::string> strings(const std::string& name) const;
    std::vector<int> ints(const std::string& name) const;
    std::vector<double> doubles(const std::string& name) const;
    int dim(const std::string& name) const;
    PropType typeOf(const std::string& name) const;

    // Names in the order they were first defined or set.
    std::vector<std::string> names() const;
    // Names the plug-in created itself (never defined by the host).
    std::vector<std::string> pluginCreatedNames() const;

    bool isValid() const { return magic_ == kMagic; }

private:
    struct Property {
        PropType type = PropType::Int;
        std::vector<std::string> strings;
        std::vector<int> ints;
        std::vector<double> doubles;
        std::vector<void*> pointers;
        std::vector<std::string> defaultStrings;
        std::vector<int> defaultInts;
        std::vector<double> defaultDoubles;
        std::vector<void*> defaultPointers;
        bool hostDefined = true;
        std::size_t order = 0;
        std::size_t size() const;
    };

    template <typename T, typename Accessor>
    PropStatus setOne(const char* name, PropType type, int index, const T& value, Accessor field);
    template <typename T, typename Accessor>
    PropStatus setMany(const char* name, PropType type, int count, const T* values, Accessor field);
    Property* find(const char* name);
    const Property* find(const std::string& name) const;
    Property& defineRaw(const std::string& name, PropType type);

    static constexpr std::uint32_t kMagic = 0x0f7801e5u;
    std::uint32_t magic_ = kMagic;
    bool openToPlugin_;
    std::map<std::string, Property> props_;
    std::size_t nextOrder_ = 0;
    mutable std::recursive_mutex mutex_;

public:
    ~PropertySet() { magic_ = 0; }
};

}  // namespace ofxhost
