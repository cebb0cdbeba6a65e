// A file name as the core is given it, in the system's narrow encoding (UTF-8 on Linux; the
// process's ANSI code page on Windows, as fopen takes it), as a std::filesystem path. On
// Windows a path made from a narrow string directly is read byte by byte, so that a name with
// letters outside ASCII ("прошивка.bin") would name another file.
#pragma once

#include <filesystem>
#include <string>

namespace ecu {

std::filesystem::path FilePath(const std::string& name);

}  // namespace ecu
