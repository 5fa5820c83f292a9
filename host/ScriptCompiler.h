#ifndef ZARVO_HOST_SCRIPTCOMPILER_H
#define ZARVO_HOST_SCRIPTCOMPILER_H

#include <stdint.h>

#include <string>
#include <vector>

// Compiles a .sma source with embryo_cc into a temporary directory and
// returns the compiled image's bytes; the temporary files are removed. The
// compiler's messages go to stderr. False, with the reason in *error, when
// the compiler cannot be run or reports an error.
bool CompileScript(const std::string& source, const std::vector<std::string>& includeDirs,
                   std::vector<uint8_t>* image, std::string* error);

// Reads a whole file; false when it cannot be read.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes);

#endif
