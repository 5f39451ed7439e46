#pragma once
// The product home page, opened by the home buttons of both programs.
namespace lumora {
inline constexpr const char* HomePageUrl = "https://lumora.example.net/";
} // namespace lumora
