// Typed, checked access to json-c values for the skeleton reader: every
// getter fails with the value's place in the document ("bones[2].x: not a
// number") instead of reading a wrong type.
#pragma once

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "skeleton/runtime/skeleton_data.h"

namespace skel {

// Thrown by value from JsonValues::fail, with the place already written into the text.
struct JsonReadError {
  String text;
};

// Where in the document a value is, for error texts: "skins[1].attachments.hand.hand".
class JsonPlace {
 public:
  // Remembers the old length, then appends a step: "bones[2]" and "x" give "bones[2].x". A part
  // starting with '[' gets no dot.
  explicit JsonPlace(String& buffer, std::string_view part) : buffer_(buffer), size_(buffer.size()) {
    if (!buffer_.empty() && (part.empty() || part[0] != '[')) buffer_ += '.';
    buffer_.append(part);
  }
  JsonPlace(String& buffer, std::string_view name, size_t index) : buffer_(buffer), size_(buffer.size()) {
    if (!buffer_.empty()) buffer_ += '.';
    buffer_.append(name);
    char text[32];
    std::snprintf(text, sizeof text, "[%zu]", index);
    buffer_ += text;
  }
  // Cuts the path back to its former length, so places must end in reverse order of creation, as
  // nested locals do. This also happens while an error is thrown, leaving the path correct for
  // later reads.
  ~JsonPlace() { buffer_.resize(size_); }
  JsonPlace(const JsonPlace&) = delete;
  JsonPlace& operator=(const JsonPlace&) = delete;

 private:
  String& buffer_;
  size_t size_;
};

// The getters put a key on the path only once a check has failed, so successful reads do no string
// work. The JsonPlace must be created before fail() is called, because fail() copies the path as
// it stands.
class JsonValues {
 public:
  [[noreturn]] void fail(std::string_view what, std::string_view name = {}) {
    JsonReadError error;
    if (!path_.empty()) {
      error.text = path_;
      error.text += ": ";
    }
    error.text.append(what);
    if (!name.empty()) {
      error.text += " \"";
      error.text.append(name.substr(0, 100));
      error.text += "\"";
    }
    throw error;
  }

  // A missing key and a JSON null look alike here, since json-c represents null as a null pointer;
  // the getters with a fallback therefore use it for both. The result is borrowed and still
  // belongs to the parent object.
  json_object* member(json_object* object, const char* key) {
    json_object* value = nullptr;
    if (!json_object_object_get_ex(object, key, &value)) return nullptr;
    return value;
  }
  // Adds no key to the path, so the caller must already have placed the value for the error to
  // name it. A null fails too.
  json_object* requireObject(json_object* value, const char* what) {
    if (!json_object_is_type(value, json_type_object)) fail(what);
    return value;
  }
  json_object* arrayMember(json_object* object, const char* key) {
    json_object* value = member(object, key);
    if (!value || json_object_is_type(value, json_type_null)) return nullptr;
    if (!json_object_is_type(value, json_type_array)) {
      JsonPlace p(path_, key);
      fail("not an array");
    }
    return value;
  }
  json_object* objectMember(json_object* object, const char* key) {
    json_object* value = member(object, key);
    if (!value || json_object_is_type(value, json_type_null)) return nullptr;
    if (!json_object_is_type(value, json_type_object)) {
      JsonPlace p(path_, key);
      fail("not an object");
    }
    return value;
  }
  double number(json_object* value, const char* key) {
    if (!json_object_is_type(value, json_type_double) && !json_object_is_type(value, json_type_int)) {
      JsonPlace p(path_, key);
      fail("not a number");
    }
    double v = json_object_get_double(value);
    // The limit is just below the largest float, so the cast in getFloat cannot overflow.
    if (!std::isfinite(v) || std::fabs(v) > 3.0e38) {
      JsonPlace p(path_, key);
      fail("not a finite number");
    }
    return v;
  }
  float getFloat(json_object* object, const char* key, float fallback) {
    json_object* value = member(object, key);
    return value ? float(number(value, key)) : fallback;
  }
  int getInt(json_object* object, const char* key, int fallback, int64_t min, int64_t max) {
    json_object* value = member(object, key);
    if (!value) return fallback;
    double v = number(value, key);
    // Checked as a double before the cast: 3.0 passes, 3.5 fails. min and max must themselves fit
    // in an int for the cast below to be valid.
    if (v != std::floor(v) || v < double(min) || v > double(max)) {
      JsonPlace p(path_, key);
      fail("not an integer in range");
    }
    return int(v);
  }
  bool getBool(json_object* object, const char* key, bool fallback) {
    json_object* value = member(object, key);
    if (!value) return fallback;
    if (!json_object_is_type(value, json_type_boolean)) {
      JsonPlace p(path_, key);
      fail("not true or false");
    }
    return json_object_get_boolean(value);
  }
  // Null when absent.
  const char* getString(json_object* object, const char* key) {
    json_object* value = member(object, key);
    if (!value || json_object_is_type(value, json_type_null)) return nullptr;
    if (!json_object_is_type(value, json_type_string)) {
      JsonPlace p(path_, key);
      fail("not a string");
    }
    // The characters belong to the json object and are valid only while it lives unchanged.
    return json_object_get_string(value);
  }
  // An empty string is accepted; only an absent or null value counts as missing.
  std::string_view requireString(json_object* object, const char* key) {
    const char* s = getString(object, key);
    if (!s) {
      JsonPlace p(path_, key);
      fail("missing");
    }
    return s;
  }
  // "rrggbbaa" or "rrggbb" (alpha 1), hexadecimal digits of either case.
  Color getColor(json_object* object, const char* key, Color fallback) {
    const char* s = getString(object, key);
    if (!s) return fallback;
    size_t n = std::strlen(s);
    if (n != 8 && n != 6) {
      JsonPlace p(path_, key);
      fail("not a colour", s);
    }
    // Alpha keeps its 1 when only six digits are given.
    float parts[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < n / 2; ++i) {
      int v = 0;
      for (size_t j = 0; j < 2; ++j) {
        char c = s[i * 2 + j];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) {
          JsonPlace p(path_, key);
          fail("not a colour", s);
        }
        v = v * 16 + d;
      }
      // For "ff8000" the pairs are 255, 128 and 0, giving about 1, 0.502 and 0 with alpha 1.
      parts[i] = float(v) / 255.0f;
    }
    return {parts[0], parts[1], parts[2], parts[3]};
  }
  // Calls f with each element and its index; a null array, as arrayMember returns for an absent
  // key, is simply empty. The place stays on the path during the call, so errors raised inside f
  // begin with, say, "bones[2]". Null elements reach f as null pointers.
  template <class F>
  void forEach(json_object* array, const char* name, F&& f) {
    if (!array) return;
    size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
      JsonPlace p(path_, name, i);
      f(json_object_array_get_idx(array, i), i);
    }
  }

 protected:
  String path_;  // the place being read
};

}  // namespace skel
