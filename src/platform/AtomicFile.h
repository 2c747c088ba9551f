// Replacing a file so that a crash or a full disk leaves either the old file or the new one, never half.
#pragma once

#include <string>

// Writes the bytes to a new file with an unpredictable name beside the path (created exclusively),
// flushes it to disk and renames it over the path. On failure the temporary file is removed, the old
// file is untouched, and error (when given) says which step failed and why.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string* error = nullptr);
