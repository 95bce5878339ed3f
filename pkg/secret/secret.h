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
// `created` (optional) tells which happened. A file that is not a regular one of root or this user
// that only its owner can read and write, or a directory other users can write, is refused
// (fileop::Refused, naming the path; nothing is changed). Throws std::runtime_error on I/O failures.
std::string LoadOrCreate(const std::filesystem::path& file, const std::function<std::string()>& generate,
                         bool* created = nullptr);

// Writes a fresh random value (64 hexadecimal digits) to `file`, mode 0600, through a new file
// renamed into place, creating its directory (0700) when missing; returns the value. A directory
// other users can write is refused (fileop::Refused). Throws std::runtime_error on I/O failures.
std::string Renew(const std::filesystem::path& file);

// The recovery token (see Renew): 64 lower-case hexadecimal digits.
bool IsRecoveryToken(std::string_view text);
inline constexpr std::string_view kRecoveryTokenFile = "recovery_token";
// The admin port the recovery tool `share` is built for.
inline constexpr int kRecoveryPort = 8001;
// Where the service whose admin listener is on kRecoveryPort also keeps its token, so that `share`
// finds it from any directory: $QUORVEL_RUN_DIR/recovery_token, else /run/srv-quorvel/recovery_token.
std::filesystem::path HostRecoveryTokenPath();

// Equality in time independent of where the texts differ (lengths are not secret).
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace qv::secret
