#pragma once
// Secrets generated from a secure source and kept in 0600 files.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qv::secret {

// n bytes from OpenSSL RAND_bytes; throws std::runtime_error when the source fails.
std::string RandomBytes(std::size_t n);
// Lower-case hexadecimal.
std::string HexEncode(std::string_view bytes);
// A random text of `n` characters from [A-Za-z0-9].
std::string RandomAlnum(std::size_t n);

// Decodes a key written as hexadecimal or standard/URL-safe base64 (padding optional);
// nullopt-like empty result when the text is neither or does not give `size` bytes.
std::string DecodeKey(std::string_view text, std::size_t size);

// Reads the secret kept in `file` (trailing white space removed); when the file does not exist,
// creates its directory (0700), writes `generate()` to it with mode 0600 and returns that.
// `created` (optional) tells which happened. Throws std::runtime_error on I/O failures.
std::string LoadOrCreate(const std::filesystem::path& file, const std::function<std::string()>& generate,
                         bool* created = nullptr);

// Writes a fresh random value (64 hexadecimal digits) to `file`, mode 0600, through a new file
// renamed into place, creating its directory (0700) when missing; returns the value. Throws
// std::runtime_error on I/O failures.
std::string Renew(const std::filesystem::path& file);

// Equality in time independent of where the texts differ (lengths are not secret).
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace qv::secret
