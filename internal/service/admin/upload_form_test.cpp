// The upload form read a piece at a time, from memory and from a file, gives what reading it
// whole gives: the same parts, bytes and refusals, wherever a boundary falls between two pieces.
#include "internal/service/admin/upload_form.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/jsonx/form.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::service::admin {
namespace {

// The parts as "name|filename|type|data" lines, or "error: <text>".
template <class Parse>
std::vector<std::string> Outcome(Parse&& parse) {
  try {
    return parse();
  } catch (const jsonx::DecodeError& e) {
    return {std::string("error: ") + e.what()};
  }
}

std::vector<std::string> Whole(const std::string& body, const std::string& boundary) {
  return Outcome([&] {
    std::vector<std::string> out;
    for (const auto& p : jsonx::ParseMultipart(body, boundary))
      out.push_back(p.name + "|" + p.filename + "|" + p.content_type + "|" + p.data);
    return out;
  });
}

std::vector<std::string> Pieces(const FormBody& body, const std::string& boundary) {
  return Outcome([&] {
    std::vector<std::string> out;
    for (const auto& p : ParseFormParts(body, boundary))
      out.push_back(p.name + "|" + p.filename + "|" + p.content_type + "|" + body.Read(p.offset, p.size));
    return out;
  });
}

std::string Letters(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

std::string Form(const std::string& file_data) {
  return "--B\r\nContent-Disposition: form-data; name=\"version\"\r\n\r\n1.0.7\r\n"
         "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"node.tar.gz\"\r\n"
         "Content-Type: application/gzip\r\n\r\n" +
         file_data + "\r\n--B--\r\n";
}

TEST(UploadForm, PiecesReadAsTheWhole) {
  struct Case {
    const char* name;
    std::string body;
    std::string boundary = "B";
  } cases[] = {
      {"two parts", Form("bytes")},
      {"an empty file", Form("")},
      // The closing delimiter across the edge of the first window of its search (4096 bytes from the
      // data's start), and of the second (8192 more, less the overlap).
      {"delimiter across the first window's edge", Form(Letters(4096 - 3))},
      {"delimiter across the second window's edge", Form(Letters(4092 + 8192 - 3))},
      {"a file of several windows", Form(Letters(3 * 1024 * 1024 + 17))},
      {"a CR LF inside the data", Form("a\r\n-B\r\n--C")},
      {"no boundary given", Form("x"), ""},
      {"another boundary", Form("x"), "Z"},
      {"cut in a part header", "--B\r\nContent-Disposition: form-data; name=\"a\""},
      {"a header line without a colon", "--B\r\nnot a header\r\n\r\nx\r\n--B--\r\n"},
      {"cut in the data", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nxyz"},
      {"cut after a delimiter", "--B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto want = Whole(c.body, c.boundary);
    EXPECT_EQ(Pieces(FormBody(c.body), c.boundary), want) << "from memory";
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(c.body.data(), 1, c.body.size(), f), c.body.size());
    std::fflush(f);
    EXPECT_EQ(Pieces(FormBody(::fileno(f), c.body.size()), c.boundary), want) << "from a file";
    std::fclose(f);
  }
}

}  // namespace
}  // namespace qv::service::admin
