// One switch from a VTK scalar type code to compile-time code, for the
// display filters' kernels:
//
//   dispatchVtkScalarType(image->GetScalarType(), [&](auto tag) {
//     using T = typename decltype(tag)::type;
//     loop(static_cast<T*>(image->GetScalarPointer()), count);
//   });
//
// It covers the fourteen numeric codes.  VTK_LONG, VTK_UNSIGNED_LONG and
// VTK_ID_TYPE are 64 bits wide here and are processed with their own 64-bit
// C++ types.  Include this header from .cpp files only.
#ifndef LUMIVEX_VTKVISUMANAGEMENT_VTKSCALARTYPEDISPATCH_H
#define LUMIVEX_VTKVISUMANAGEMENT_VTKSCALARTYPEDISPATCH_H

#include <vtkType.h>

#include <type_traits>

namespace lumivex {

template <class T> struct VtkScalarTag {
  using type = T;
};

// Calls f(VtkScalarTag<T>{}) for the C++ type T of the code and returns
// true; returns false without calling f for a code that is no numeric type
// (bit, string, opaque, the compiler-specific 64-bit codes).
template <class F> bool dispatchVtkScalarType(int type, F&& f)
{
  switch (type) {
    case VTK_CHAR: f(VtkScalarTag<char>{}); return true;
    case VTK_SIGNED_CHAR: f(VtkScalarTag<signed char>{}); return true;
    case VTK_UNSIGNED_CHAR: f(VtkScalarTag<unsigned char>{}); return true;
    case VTK_SHORT: f(VtkScalarTag<short>{}); return true;
    case VTK_UNSIGNED_SHORT: f(VtkScalarTag<unsigned short>{}); return true;
    case VTK_INT: f(VtkScalarTag<int>{}); return true;
    case VTK_UNSIGNED_INT: f(VtkScalarTag<unsigned int>{}); return true;
    case VTK_LONG: f(VtkScalarTag<long>{}); return true;
    case VTK_UNSIGNED_LONG: f(VtkScalarTag<unsigned long>{}); return true;
    case VTK_ID_TYPE: f(VtkScalarTag<vtkIdType>{}); return true;
    case VTK_LONG_LONG: f(VtkScalarTag<long long>{}); return true;
    case VTK_UNSIGNED_LONG_LONG: f(VtkScalarTag<unsigned long long>{}); return true;
    case VTK_FLOAT: f(VtkScalarTag<float>{}); return true;
    case VTK_DOUBLE: f(VtkScalarTag<double>{}); return true;
    default: return false;
  }
}

// True for the codes dispatchVtkScalarType handles.
inline bool isNumericVtkScalarType(int type)
{
  return dispatchVtkScalarType(type, [](auto) {});
}

// True for the integer codes among them.
inline bool isIntegerVtkScalarType(int type)
{
  bool integer = false;
  dispatchVtkScalarType(type, [&](auto tag) {
    integer = std::is_integral<typename decltype(tag)::type>::value;
  });
  return integer;
}

}  // namespace lumivex

#endif
