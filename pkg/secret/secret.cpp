/*
 * Generates random secrets, converts them to and from text, and keeps them in files readable only
 * by their owner. LoadOrCreate returns an existing secret after checking its file, or generates
 * one and publishes it without replacing what another process put there first. Renew does replace
 * the old value. Both store the text with a final newline that is not part of the secret and
 * return it without that newline.
 */
#include "pkg/secret/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "pkg/fileop/fileop.h"

namespace qv::secret {

namespace fs = std::filesystem;

std::string RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("secure random source failed");
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps the shift from giving a negative index for bytes above 0x7F: 0xAF
  // becomes "af".
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string RandomAlnum(std::size_t n) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  // Rejected bytes, 8 of 256 on average, leave a batch short, so further batches are drawn until n
  // characters are reached.
  while (out.size() < n) {
    for (unsigned char c : RandomBytes(n)) {
      // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
      if (c < 248 && out.size() < n) out += kAlphabet[c % kAlphabet.size()];
    }
  }
  return out;
}

namespace {
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Accepts the standard and URL-safe alphabets alike, even mixed in one text. Padding is not a
// digit and must be stripped first.
int B64Val(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}
}  // namespace

std::string DecodeKey(std::string_view text, std::size_t size) {
  // Length alone does not settle the format. For size 2, "QUI=" also has four characters; it fails
  // as hexadecimal at Q and is then decoded as base64 to "AB".
  if (text.size() == size * 2) {
    std::string out;
    bool ok = true;
    for (std::size_t i = 0; i < text.size(); i += 2) {
      int hi = HexVal(text[i]), lo = HexVal(text[i + 1]);
      if (hi < 0 || lo < 0) {
        ok = false;
        break;
      }
      out += static_cast<char>(hi << 4 | lo);
    }
    if (ok) return out;
  }
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : text) {
    int v = B64Val(c);
    if (v < 0) return {};
    // Old high bits shift out of buf harmlessly, since fewer than 8 bits are pending between
    // characters. For a 32-byte key, 43 characters carry 258 bits, and the 2 left over are
    // ignored.
    buf = (buf << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buf >> bits) & 0xFF);
    }
  }
  if (out.size() != size) return {};
  return out;
}

namespace {
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

constexpr off_t kMaxSecretFile = 64 * 1024;

// Reads errno when called, so callers that clean up first must save it and put it back.
std::string Errno(const char* what, const fs::path& p) {
  return fmt::format("{} {}: {}", what, p.string(), std::strerror(errno));
}
}  // namespace

std::string LoadOrCreate(const fs::path& file, const std::function<std::string()>& generate, bool* created) {
  if (created) *created = false;
  fs::path dir = file.parent_path();
  fileop::CheckDirectory(dir);
  // O_NOFOLLOW turns a symbolic link at the final name into ELOOP. O_NONBLOCK keeps a FIFO from
  // blocking the open, so that the type check below can reject it.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && errno == ELOOP) fileop::Refuse(file, "a symbolic link");
  if (fd < 0 && errno != ENOENT) throw std::runtime_error(Errno("open", file));
  if (fd >= 0) {
    struct stat st {};
    // The checks use the open descriptor, not the path, so they apply to the very file that is
    // read. The first reason found is the one reported.
    std::string why;
    if (::fstat(fd, &st) != 0) why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) why = "not a regular file";
    else why = fileop::OthersCanWrite(st);
    // Any group or other permission bit is refused: 0640 & 077 leaves 040, while 0600 leaves
    // nothing.
    if (why.empty() && (st.st_mode & 077) != 0)
      why = fmt::format("other users can read it (mode {:04o}); make it 0600", st.st_mode & 07777);
    if (why.empty() && st.st_size > kMaxSecretFile) why = fmt::format("{} bytes, too large for a secret", st.st_size);
    if (!why.empty()) {
      ::close(fd);
      fileop::Refuse(file, why);
    }
    std::string data;
    char buf[4096];
    ssize_t n = 0;
    while (data.size() <= static_cast<std::size_t>(kMaxSecretFile) && (n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
    int err = errno;
    ::close(fd);
    if (n < 0) {
      errno = err;
      throw std::runtime_error(Errno("read", file));
    }
    data = Trim(std::move(data));
    if (data.empty()) throw std::runtime_error(fmt::format("{} is empty", file.string()));
    return data;
  }

  // A bare file name has an empty parent path and needs no directory.
  if (!dir.empty()) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
      ec = fileop::CreateDirectories(dir, 0700);
      if (ec) throw std::runtime_error(fmt::format("create directory {}: {}", dir.string(), ec.message()));
    }
  }
  // Called only when the file is missing. The result should be non-empty and have no trailing
  // white space, because the next load trims the text and rejects an empty one.
  std::string value = generate();
  // Write a private temporary file, then link it into place: a crash never leaves a half-written
  // secret, and a concurrent first start keeps whichever value was linked first.
  fs::path tmp = file;
  tmp += fmt::format(".tmp{}", ::getpid());
  // O_EXCL refuses to reuse an existing temporary file, and the process id keeps the names of
  // concurrent processes apart.
  int wfd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (wfd < 0) throw std::runtime_error(Errno("create", tmp));
  std::string text = value + "\n";
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // A write may take only part of the text, so the pointer and the remainder advance by what was
    // written.
    ssize_t w = ::write(wfd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(wfd);
      ::unlink(tmp.c_str());
      errno = err;
      throw std::runtime_error(Errno("write", tmp));
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  ::fsync(wfd);
  ::close(wfd);
  // Unlike rename, link fails when the target exists, so an already published secret is not
  // overwritten.
  if (::link(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    // Another process won: its file goes through the same checks as any other, and the value
    // generated here is dropped.
    if (err == EEXIST) return LoadOrCreate(file, generate, created);
    errno = err;
    throw std::runtime_error(Errno("create", file));
  }
  ::unlink(tmp.c_str());
  if (created) *created = true;
  return value;
}

std::string Renew(const fs::path& file) {
  fs::path dir = file.parent_path();
  fileop::CheckDirectory(dir);
  if (!dir.empty()) {
    if (auto ec = fileop::CreateDirectories(dir, 0700))
      throw std::runtime_error(fmt::format("create directory {}: {}", dir.string(), ec.message()));
  }
  // 32 bytes give 64 lower-case digits, the form IsRecoveryToken accepts.
  std::string value = HexEncode(RandomBytes(32));
  if (auto ec = fileop::WriteFileAtomic(file, value + "\n", 0600))
    throw std::runtime_error(fmt::format("write {}: {}", file.string(), ec.message()));
  return value;
}

bool IsRecoveryToken(std::string_view text) {
  // Upper-case digits and a trailing newline are both rejected, so text read from a file must be
  // trimmed first.
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

fs::path HostRecoveryTokenPath() {
  const char* dir = std::getenv("QUORVEL_RUN_DIR");
  // A variable that is set but empty counts as unset.
  return fs::path(dir && *dir ? dir : "/run/srv-quorvel") / kRecoveryTokenFile;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Empty views may hold null pointers, so they are settled before the comparison.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace qv::secret
