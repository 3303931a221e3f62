// One voxel value of any word type.
//
// Thresholds, bounds, fill values, interpolated values, minima and maxima
// travel through the library as Voxel objects: one concrete class per word
// type, made by createVoxel.  A voxel converts its value to and from a
// double, to an int and to and from text, and knows the range of its type.
//
// Conversions of reals into integer classes add 0.5 and truncate toward
// zero (the signed classes' setValue rounds symmetrically), then keep the
// low-order bits of the field.  A real beyond the 64-bit range saturates
// before the bits are kept, and NaN becomes 0, so every conversion is
// defined.
#ifndef VOX_VOXEL_H
#define VOX_VOXEL_H

#include "vox/Exception.h"
#include "vox/WordType.h"

#include <cstdint>

class TclString;

namespace vox {

class Voxel {
public:
  using InvalidValue = VoxelInvalidValue;

  virtual ~Voxel();
  // Takes the value of a voxel of any class.
  virtual Voxel& set(const Voxel& other) = 0;
  virtual double getValue() const = 0;
  virtual void setValue(double x) = 0;
  virtual int getIntValue() const = 0;
  virtual WORD_TYPE getType() const = 0;
  // Replaces the text of out by the value.
  virtual void print(TclString& out) const = 0;
  // Parses the value from the text of in; throws InvalidValue when the text
  // does not hold it.
  virtual void scan(const TclString& in) = 0;
  virtual void setMin() = 0;
  virtual void setMax() = 0;
  virtual double maxValue() const = 0;
  virtual double minValue() const = 0;
  // Scalars: the value is 0.  Colours and vectors: at least one component is 0.
  virtual bool isZero() const = 0;

protected:
  Voxel() = default;
  Voxel(const Voxel&) = default;
  Voxel& operator=(const Voxel&) = default;
};

// The overrides every concrete class declares.
#define VOX_VOXEL_OPERATIONS                                      \
  Voxel& set(const Voxel& other) override;                        \
  double getValue() const override;                               \
  void setValue(double x) override;                               \
  int getIntValue() const override;                               \
  WORD_TYPE getType() const override;                             \
  void print(TclString& out) const override;                      \
  void scan(const TclString& in) override;                        \
  void setMin() override;                                         \
  void setMax() override;                                         \
  double maxValue() const override;                               \
  double minValue() const override;                               \
  bool isZero() const override;

// The scalar classes hold one value, `value`, of their component type.
#define VOX_DECLARE_SCALAR_VOXEL(Name, T)                         \
  class Name : public Voxel {                                     \
  public:                                                         \
    using Component = T;                                          \
    Name() = default;                                             \
    explicit Name(T v) : value(v) {}                              \
    VOX_VOXEL_OPERATIONS                                          \
    T value = 0;                                                  \
  }

VOX_DECLARE_SCALAR_VOXEL(Voxel8u, uint8_t);       // word type 0
VOX_DECLARE_SCALAR_VOXEL(Voxel8s, int8_t);        // 1
VOX_DECLARE_SCALAR_VOXEL(Voxel16u, uint16_t);     // 2
VOX_DECLARE_SCALAR_VOXEL(Voxel16s, int16_t);      // 3
VOX_DECLARE_SCALAR_VOXEL(Voxel32u, uint32_t);     // 4
VOX_DECLARE_SCALAR_VOXEL(Voxel32s, int32_t);      // 5
VOX_DECLARE_SCALAR_VOXEL(Voxel64u, uint32_t);     // 6: 32-bit, as 4
VOX_DECLARE_SCALAR_VOXEL(Voxel64s, int32_t);      // 7: 32-bit, as 5
VOX_DECLARE_SCALAR_VOXEL(VoxelFloat, float);      // 8
VOX_DECLARE_SCALAR_VOXEL(VoxelDouble, double);    // 9
#undef VOX_DECLARE_SCALAR_VOXEL

// The colour classes hold unsigned bytes; their value as a number is the
// mean of R, G and B.
class VoxelRGB : public Voxel {  // word type 10
public:
  using Component = uint8_t;
  VoxelRGB() = default;
  VoxelRGB(uint8_t red, uint8_t green, uint8_t blue) : r(red), g(green), b(blue) {}
  VOX_VOXEL_OPERATIONS
  uint8_t r = 0, g = 0, b = 0;
};

class VoxelRGBA : public Voxel {  // word type 11
public:
  using Component = uint8_t;
  VoxelRGBA() = default;
  VoxelRGBA(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) : r(red), g(green), b(blue), a(alpha) {}
  VOX_VOXEL_OPERATIONS
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

// The vector classes own an array of `count` components; their value as a
// number is the Euclidean norm.  The array is reallocated only when the
// count changes.
#define VOX_DECLARE_VECTOR_VOXEL(Name, T)                               \
  class Name : public Voxel {                                           \
  public:                                                               \
    using Component = T;                                                \
    Name() = default;                                                   \
    Name(T value, unsigned count);                                      \
    Name(const Name& other);                                            \
    Name& operator=(const Name& other);                                 \
    ~Name() override;                                                   \
    /* Takes `count` components from values (reallocating when the count changes). */ \
    void setValues(const T* values, unsigned count);                    \
    VOX_VOXEL_OPERATIONS                                                \
    /* Sets the count, reallocating only when it changes. */            \
    void setCount(unsigned count);                                      \
    T* values = nullptr;                                                \
    unsigned count = 0;                                                 \
  }

VOX_DECLARE_VECTOR_VOXEL(VoxelFV, float);   // word type 12
VOX_DECLARE_VECTOR_VOXEL(VoxelDV, double);  // 13
#undef VOX_DECLARE_VECTOR_VOXEL

#undef VOX_VOXEL_OPERATIONS

// A new voxel of value zero, owned by the caller: types 0 to 11 give their
// class (v is ignored); 12 and 13 give a vector of v components, their
// scalar class when v is 1 and null when v is 0; any other type gives null.
Voxel* createVoxel(WORD_TYPE type, unsigned v);

// The voxel class of a word type, for code instantiated per type.
template <WORD_TYPE W> struct VoxelClassOf;
template <> struct VoxelClassOf<WT_UNSIGNED_CHAR> { using type = Voxel8u; };
template <> struct VoxelClassOf<WT_SIGNED_CHAR> { using type = Voxel8s; };
template <> struct VoxelClassOf<WT_UNSIGNED_SHORT> { using type = Voxel16u; };
template <> struct VoxelClassOf<WT_SIGNED_SHORT> { using type = Voxel16s; };
template <> struct VoxelClassOf<WT_UNSIGNED_INT> { using type = Voxel32u; };
template <> struct VoxelClassOf<WT_SIGNED_INT> { using type = Voxel32s; };
template <> struct VoxelClassOf<WT_UNSIGNED_LONG> { using type = Voxel64u; };
template <> struct VoxelClassOf<WT_SIGNED_LONG> { using type = Voxel64s; };
template <> struct VoxelClassOf<WT_FLOAT> { using type = VoxelFloat; };
template <> struct VoxelClassOf<WT_DOUBLE> { using type = VoxelDouble; };
template <> struct VoxelClassOf<WT_RGB> { using type = VoxelRGB; };
template <> struct VoxelClassOf<WT_RGBA> { using type = VoxelRGBA; };
template <> struct VoxelClassOf<WT_FLOAT_VECTOR> { using type = VoxelFV; };
template <> struct VoxelClassOf<WT_DOUBLE_VECTOR> { using type = VoxelDV; };
template <WORD_TYPE W> using VoxelOf = typename VoxelClassOf<W>::type;

}  // namespace vox

#endif
