// libsmi's C interface. Its header names a parameter `class`, which is a
// C++ keyword: the name is changed for the duration of the include (it
// names nothing the tool uses).
#pragma once

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define class smi_class_parameter
#include <smi.h>
#undef class
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
