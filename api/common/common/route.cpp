/*
 * Chooses how a body is read and turns decoding failures into CODEC errors, for the parts of the
 * binding that don't depend on the message type.
 */
#include "api/common/common/route.h"

namespace qv::api::common::detail {

BodyForm PrepareBody(const HttpRequest& req, jsonx::FormValues& form) {
  std::string_view content_type = req.Header("Content-Type");
  auto codec = RequestCodec(content_type);
  // Checked before the empty body, so a bodyless POST still needs a known Content-Type.
  if (!codec) throw CodecError("unregister Content-Type: " + std::string(content_type));
  if (req.body.empty()) return BodyForm::kEmpty;
  switch (*codec) {
    case Codec::kJson:
      return BodyForm::kJson;
    case Codec::kUrlEncoded:
      form = jsonx::ParseQuery(req.body);
      return BodyForm::kForm;
    case Codec::kFormData: {
      // A real multipart body is read field by field; anything else under this type is JSON text,
      // read unchanged.
      std::string boundary = jsonx::MediaTypeParam(content_type, "boundary");
      std::string_view body = req.body;
      // For boundary "--b1" the body must contain "----b1" to count as multipart.
      if (boundary.empty() || body.find("--" + boundary) == std::string_view::npos) return BodyForm::kJson;
      // Parts with a filename or without a name are skipped, so uploads never reach the message
      // fields.
      try {
        for (auto& part : jsonx::ParseMultipart(body, boundary))
          if (part.filename.empty() && !part.name.empty()) form.Add(std::move(part.name), std::move(part.data));
      } catch (const jsonx::DecodeError& e) {
        ThrowBodyError(e);
      }
      return BodyForm::kForm;
    }
  }
  return BodyForm::kJson;
}

jsonx::FormValues QueryValues(const HttpRequest& req) { return jsonx::ParseQuery(req.query); }

// Body errors get this prefix; query errors keep the decoder's bare text.
void ThrowBodyError(const jsonx::DecodeError& e) { throw CodecError(std::string("body unmarshal ") + e.what()); }

void ThrowQueryError(const jsonx::DecodeError& e) { throw CodecError(e.what()); }

}  // namespace qv::api::common::detail
