#pragma once
// Texts of the transfer codes 1..7 and the HTTP statuses 200..599, shared by every part of the
// engine that reports them. Any other code gives `defaultText`. Any thread; no allocation.
namespace Fulgor {

[[nodiscard]] const char* statusCodeToString(int code, const char* defaultText);

}  // namespace Fulgor
