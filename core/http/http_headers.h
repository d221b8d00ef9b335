#pragma once
// Header names used with IHttpRequest::GetHeaderAttr and SetResponseAttr.

namespace Network {
namespace Http {
namespace Request {
namespace Header {
constexpr char Host[] = "Host";
constexpr char Referer[] = "Referer";
}  // namespace Header
}  // namespace Request
namespace Response {
namespace Header {
constexpr char ContentType[] = "Content-Type";
constexpr char Server[] = "Server";
}  // namespace Header
}  // namespace Response
}  // namespace Http
}  // namespace Network
