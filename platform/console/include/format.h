// format.h - printf formatting as DOS does it.
#pragma once

#include <cstdarg>
#include <string>

namespace platform {

//  dos_vformat - vsnprintf with the DOS rule for NaN and infinity ("+NAN", "-INF")
std::string dos_vformat(const char* fmt, va_list ap);

}  // namespace platform
