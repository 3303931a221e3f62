// Forced include for clang builds (the fuzz targets).  Debian's ITK was
// configured with GCC only: its generated itk_compiler_detection.h stops with
// "Unsupported compiler" under clang.  Including it once here, while clang
// shows itself as a current GCC, fills in the feature macros; its include
// guard then keeps the later includes from ITK's headers quiet.
#ifndef LUMIVEX_ITK_COMPILER_DETECTION_SHIM_H
#define LUMIVEX_ITK_COMPILER_DETECTION_SHIM_H
#if defined(__clang__) && defined(__cplusplus)
#pragma push_macro("__clang__")
#pragma push_macro("__GNUC__")
#pragma push_macro("__GNUC_MINOR__")
#undef __clang__
#undef __GNUC__
#undef __GNUC_MINOR__
#define __GNUC__ 12
#define __GNUC_MINOR__ 2
#include <itk_compiler_detection.h>
#pragma pop_macro("__GNUC_MINOR__")
#pragma pop_macro("__GNUC__")
#pragma pop_macro("__clang__")
#endif
#endif
