// Whole-volume erosion and dilation over a connectivity.
//
// input and output hold X*Y*Z voxels (x fastest, then y, then z) and may be
// the same array.  Any connectivity other than 4, 6, 8, 10, 18, 26 is taken
// as 26.  Neighbours outside the volume are left out.  Returns 1 when done,
// -1 when iterations < 1 (nothing touched), -2 when the five-slice scratch
// block cannot be allocated (nothing written).
//
// Instantiated for uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t,
// float and double.
#ifndef VOX_MORPHOLOGY_VOLUMEKERNELS_H
#define VOX_MORPHOLOGY_VOLUMEKERNELS_H

namespace vox {

template <class T>
int volumeErosion(int connectivity, const T* input, T* output, int X, int Y, int Z, int iterations);

template <class T>
int volumeDilation(int connectivity, const T* input, T* output, int X, int Y, int Z, int iterations);

// The connectivity a kernel runs for a volume of Z slices: unknown values
// become 26, and a single slice takes the in-plane scheme (6 -> 4;
// 10, 18, 26 -> 8).
int normaliseConnectivity(int connectivity, int Z);

}  // namespace vox

#endif
