// The EXTN chunk: extension packages with their files, declared functions
// and options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gamekit {

class DataWriter;

struct ExtFunctionDesc {
  std::string name;
  std::string external_name;  // "" writes the name
  uint32_t id = 0;
  uint32_t kind = 0;
  uint32_t return_type = 2;     // 1 text, 2 number
  std::vector<uint32_t> arg_types;  // 1 text, 2 number; all of them written
};

struct ExtFileDesc {
  std::string file_name;
  std::string init_function;
  std::string final_function;
  uint32_t kind = 1;
  std::vector<ExtFunctionDesc> functions;
};

struct ExtOptionDesc {
  std::string name;
  std::string text;  // written as base64, unless raw
  bool raw = false;
  uint32_t type = 2;  // 0 bool, 1 number, 2 text
};

struct ExtPackageDesc {
  bool empty_slot = false;  // a package offset of 0
  std::string folder;
  std::string name;
  std::string version = "1.0.0";
  std::string extra;
  std::vector<ExtFileDesc> files;
  std::vector<ExtOptionDesc> options;
};

void WriteExtn(DataWriter& w, const std::vector<ExtPackageDesc>& packages);

// Standard base64 of the bytes.
std::string Base64Text(const std::string& bytes);

}  // namespace gamekit
