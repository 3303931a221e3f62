// Separable slice-buffered erosion and dilation of integer volumes over a
// connectivity, and the line operations they are made of.
//
// The kernels take the same arguments, give the same results and return
// the same codes as volumeErosion / volumeDilation; the neighbourhood is
// taken apart into passes along rows, along columns and across slices, with
// a scratch block of five slices.
//
// Instantiated for uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t.
#ifndef VOX_MORPHOLOGY_SEPARABLEKERNELS_H
#define VOX_MORPHOLOGY_SEPARABLEKERNELS_H

namespace vox {

template <class T>
int separableErosion(int connectivity, const T* input, T* output, int X, int Y, int Z, int iterations);

template <class T>
int separableDilation(int connectivity, const T* input, T* output, int X, int Y, int Z, int iterations);

// Line operations on one slice of X*Y voxels; they return 1, or -1 without
// writing anything when a source and its destination are the same buffer.
//
// rowMin/rowMax: destination(x, y) = extremum of source(x-1..x+1, y).
template <class T> int rowMin(const T* source, T* destination, unsigned X, unsigned Y);
template <class T> int rowMax(const T* source, T* destination, unsigned X, unsigned Y);
// columnMin/columnMax: destination(x, y) = extremum of start(x, y),
// source(x, y-1) and source(x, y+1).  destination may be start.
template <class T> int columnMin(const T* source, const T* start, T* destination, unsigned X, unsigned Y);
template <class T> int columnMax(const T* source, const T* start, T* destination, unsigned X, unsigned Y);
// sliceMin/sliceMax: destination(i) = extremum of a(i) and b(i);
// destination may be a or b.
template <class T> int sliceMin(const T* a, const T* b, T* destination, unsigned X, unsigned Y);
template <class T> int sliceMax(const T* a, const T* b, T* destination, unsigned X, unsigned Y);

}  // namespace vox

#endif
