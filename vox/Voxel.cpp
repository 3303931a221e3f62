/*
 * Gives the concrete voxel classes their conversions to and from doubles, ints, text and other
 * voxel classes. Macros write the overrides of the scalar and vector classes, which mostly forward
 * to templates steered by the constants in ScalarRules and VectorRules; the two colour classes are
 * written out by hand. When one voxel is set from another, colours and vectors first ask the
 * source for its getType so they can copy component by component; in the remaining cases, and for
 * scalar targets, the value travels as the double from getValue. The vector classes own heap
 * arrays, which are allocated in resizeVector alone.
 */
#include "vox/Voxel.h"

#include "vox/Limits.h"
#include "vox/TclString.h"
#include "vox/WordConversion.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>

namespace vox {

namespace {

// x + 0.5 truncated toward zero, low bits kept.
template <class T> T roundUp(double x) { return truncateToWord<T>(x + 0.5); }

// x + 0.5 truncated when x > 0, x - 0.5 truncated otherwise.
template <class T> T roundSymmetric(double x)
{
  // Halves move away from zero on both sides: 2.5 becomes 3.0 and gives 3, -2.5 becomes -3.0 and
  // gives -3. roundUp turns the same -2.5 into -2.0 and gives -2.
  return truncateToWord<T>(x > 0 ? x + 0.5 : x - 0.5);
}

// Out-of-range values wrap instead of being clamped: 300.0 becomes 300.5, truncates to 300 and
// keeps the low byte, 44. Clamp beforehand where saturation is wanted.
uint8_t roundByte(double x) { return roundUp<uint8_t>(x); }

// Being noreturn, it lets the scan functions go on after a failed check without a return of their
// own.
[[noreturn]] void invalid(const char* location) { throw Voxel::InvalidValue(location); }

// What distinguishes one scalar class from another.
template <class V> struct ScalarRules;

// The rules are keyed by voxel class and not by Component, because Voxel32u and Voxel64u share
// uint32_t yet differ in word type, print width and location. symmetricRounding is read by
// setScalar only; setScalarFrom uses roundUp for every integer class.
#define VOX_INTEGER_RULES(V, W, PRINT, LOCATION, SYMMETRIC)                     \
  template <> struct ScalarRules<V> {                                           \
    static constexpr WORD_TYPE type = W;                                        \
    static constexpr const char* printFormat = PRINT;                           \
    static constexpr const char* location = LOCATION;                           \
    static constexpr bool symmetricRounding = SYMMETRIC;                        \
  }
VOX_INTEGER_RULES(Voxel8u, WT_UNSIGNED_CHAR, "%3i", "Voxel8::scan", false);
VOX_INTEGER_RULES(Voxel8s, WT_SIGNED_CHAR, "%4i", "Voxel8::scan", true);
VOX_INTEGER_RULES(Voxel16u, WT_UNSIGNED_SHORT, "%5i", "Voxel16u::scan", false);
VOX_INTEGER_RULES(Voxel16s, WT_SIGNED_SHORT, "%6i", "Voxel16s::scan", true);
VOX_INTEGER_RULES(Voxel32u, WT_UNSIGNED_INT, "%10" PRIu32, "Voxel32u::scan", false);
VOX_INTEGER_RULES(Voxel32s, WT_SIGNED_INT, "%11" PRIi32, "Voxel32s::scan", true);
// The 64-named classes have a 32-bit Component, so the conversion must stay a 32-bit one even
// though the field is wider; printScalar passes the value unconverted.
VOX_INTEGER_RULES(Voxel64u, WT_UNSIGNED_LONG, "%19" PRIu32, "Voxel64u::scan", false);
VOX_INTEGER_RULES(Voxel64s, WT_SIGNED_LONG, "%20" PRIi32, "Voxel64s::scan", false);
#undef VOX_INTEGER_RULES

// The floating classes need no printFormat or symmetricRounding: the if constexpr branches that
// name them are discarded for these classes and never instantiated.
template <> struct ScalarRules<VoxelFloat> {
  static constexpr WORD_TYPE type = WT_FLOAT;
  static constexpr const char* location = "VoxelFloat::scan";
};
template <> struct ScalarRules<VoxelDouble> {
  static constexpr WORD_TYPE type = WT_DOUBLE;
  static constexpr const char* location = "VoxelDouble::scan";
};

template <class V> constexpr bool isFloating = std::is_floating_point_v<typename V::Component>;

template <class V> void setScalar(V& voxel, double x)
{
  using T = typename V::Component;
  if constexpr (isFloating<V>) voxel.value = static_cast<T>(x);
  else if constexpr (ScalarRules<V>::symmetricRounding) voxel.value = roundSymmetric<T>(x);
  else voxel.value = roundUp<T>(x);
}

// The source hands over a double whatever its class: a colour gives its mean and a vector its
// norm. A VoxelFV holding (3, 4) arrives as 5.0 and is stored in a Voxel8u as 5.
template <class V> void setScalarFrom(V& voxel, const Voxel& other)
{
  using T = typename V::Component;
  if constexpr (isFloating<V>) voxel.value = static_cast<T>(other.getValue());
  else voxel.value = roundUp<T>(other.getValue());
}

template <class V> int intValue(const V& voxel)
{
  // No 0.5 is added here, so 2.9 gives 2 and -2.9 gives -2, unlike the colour classes, whose
  // getIntValue rounds.
  if constexpr (isFloating<V>) return truncateToWord<int>(voxel.value);
  else return static_cast<int>(voxel.value);  // a 32-bit unsigned value is reinterpreted
}

template <class V> void printScalar(const V& voxel, TclString& out)
{
  using T = typename V::Component;
  // A finite value already takes at least 13 characters, as in +1.500000E+00 for 1.5, so the width
  // of 11 pads only infinities and NaN.
  if constexpr (isFloating<V>) out.format("%+11E", static_cast<double>(voxel.value));
  else if constexpr (sizeof(T) < 4) out.format(ScalarRules<V>::printFormat, static_cast<int>(voxel.value));
  else out.format(ScalarRules<V>::printFormat, voxel.value);
}

template <class V> void scanScalar(V& voxel, const TclString& in)
{
  using T = typename V::Component;
  const char* text = in.c_str();
  // Filled by sscanf and read only once the item count is known to be 1, so a failed scan throws
  // with the voxel unchanged.
  T parsed;
  int items;
  if constexpr (std::is_same_v<T, float>) items = std::sscanf(text, "%f", &parsed);
  else if constexpr (std::is_same_v<T, double>) items = std::sscanf(text, "%lf", &parsed);
  else if constexpr (std::is_same_v<T, uint32_t>) items = std::sscanf(text, "%" SCNu32, &parsed);
  else if constexpr (std::is_same_v<T, int32_t>) items = std::sscanf(text, "%" SCNi32, &parsed);
  else {
    // One- and two-byte classes read an int and keep its low bits.
    int wide = 0;
    // The i conversion takes the base from the prefix: "0x10" reads as 16 and "010" as 8. The
    // unsigned 32-bit branch above reads decimal, so there "010" is 10. Wide values wrap: "300"
    // scanned into a Voxel8u gives 44.
    items = std::sscanf(text, "%i", &wide);
    parsed = wrapToWord<T>(wide);
  }
  // sscanf returns 0 when the text does not match and EOF when it ends first, so comparing with 1
  // catches both. Text after the number is not examined.
  if (items != 1) invalid(ScalarRules<V>::location);
  voxel.value = parsed;
}

// Norm of a component array: 0 for no component.
template <class T> double norm(const T* values, unsigned count)
{
  // The product is formed in double even for float components, so a float of 1e30 contributes 1e60
  // instead of overflowing.
  double sum = 0.0;
  for (unsigned c = 0; c < count; ++c) sum += static_cast<double>(values[c]) * values[c];
  return std::sqrt(sum);
}

// The components of any vector voxel as doubles, whatever its class.
struct VectorView {
  // asVector sets one of f and d and leaves the other null, and operator[] picks by testing f. The
  // pointer is borrowed from the voxel, so the view is valid only until that voxel is resized or
  // destroyed. An empty vector has a null array: check count before indexing.
  unsigned count;
  const float* f;
  const double* d;
  double operator[](unsigned c) const { return f ? f[c] : d[c]; }
};

bool asVector(const Voxel& other, VectorView& view)
{
  // The word type stands in for a dynamic_cast. This holds because a one-component vector request
  // to createVoxel yields a scalar class that reports the scalar type, not the vector one. When
  // false is returned, view is left untouched and must not be read.
  if (other.getType() == WT_FLOAT_VECTOR) {
    const auto& v = static_cast<const VoxelFV&>(other);
    view = {v.count, v.values, nullptr};
    return true;
  }
  if (other.getType() == WT_DOUBLE_VECTOR) {
    const auto& v = static_cast<const VoxelDV&>(other);
    view = {v.count, nullptr, v.values};
    return true;
  }
  return false;
}

}  // namespace

// Virtual, so deleting through the Voxel pointer that createVoxel returns reaches the vector
// destructors, which free their arrays.
Voxel::~Voxel() = default;

// ---- Scalar classes ---------------------------------------------------------

#define VOX_DEFINE_SCALAR_VOXEL(V)                                                    \
  Voxel& V::set(const Voxel& other) { setScalarFrom(*this, other); return *this; }    \
  double V::getValue() const { return static_cast<double>(value); }                  \
  void V::setValue(double x) { setScalar(*this, x); }                                 \
  int V::getIntValue() const { return intValue(*this); }                              \
  WORD_TYPE V::getType() const { return ScalarRules<V>::type; }                      \
  void V::print(TclString& out) const { printScalar(*this, out); }                    \
  void V::scan(const TclString& in) { scanScalar(*this, in); }                        \
  void V::setMin() { value = Limits<Component>::min(); }              \
  void V::setMax() { value = Limits<Component>::max(); }                 \
  double V::maxValue() const { return static_cast<double>(Limits<Component>::max()); } \
  double V::minValue() const { return static_cast<double>(Limits<Component>::min()); } \
  bool V::isZero() const { return value == 0; }

// Limits are looked up by Component, so Voxel64u has the same range as Voxel32u, and Voxel64s the
// same as Voxel32s.
VOX_DEFINE_SCALAR_VOXEL(Voxel8u)
VOX_DEFINE_SCALAR_VOXEL(Voxel8s)
VOX_DEFINE_SCALAR_VOXEL(Voxel16u)
VOX_DEFINE_SCALAR_VOXEL(Voxel16s)
VOX_DEFINE_SCALAR_VOXEL(Voxel32u)
VOX_DEFINE_SCALAR_VOXEL(Voxel32s)
VOX_DEFINE_SCALAR_VOXEL(Voxel64u)
VOX_DEFINE_SCALAR_VOXEL(Voxel64s)
VOX_DEFINE_SCALAR_VOXEL(VoxelFloat)
VOX_DEFINE_SCALAR_VOXEL(VoxelDouble)
#undef VOX_DEFINE_SCALAR_VOXEL

// ---- Colour classes -----------------------------------------------------------

Voxel& VoxelRGB::set(const Voxel& other)
{
  VectorView vector;
  // Colour sources are tested first so their bytes are copied exactly; the alpha of an RGBA source
  // is dropped. A vector needs at least three components to be read as a colour, and those beyond
  // the third are ignored.
  if (other.getType() == WT_RGB) {
    const auto& o = static_cast<const VoxelRGB&>(other);
    r = o.r; g = o.g; b = o.b;
  } else if (other.getType() == WT_RGBA) {
    const auto& o = static_cast<const VoxelRGBA&>(other);
    r = o.r; g = o.g; b = o.b;
  } else if (asVector(other, vector) && vector.count > 2) {
    r = roundByte(vector[0]); g = roundByte(vector[1]); b = roundByte(vector[2]);
  } else {
    // Grey from a single number. Vectors of one or two components also end here through their
    // norm: (3, 4) gives 5 in all three channels.
    r = g = b = roundByte(other.getValue());
  }
  return *this;
}

// The bytes are promoted to int before the sum, so 255 + 255 + 255 does not wrap, and dividing by
// 3.0 keeps the fraction: (0, 1, 1) gives 0.667, which getIntValue rounds to 1.
double VoxelRGB::getValue() const { return (r + g + b) / 3.0; }
void VoxelRGB::setValue(double x) { r = g = b = roundByte(x); }
int VoxelRGB::getIntValue() const { return static_cast<int>(getValue() + 0.5); }
WORD_TYPE VoxelRGB::getType() const { return WT_RGB; }
void VoxelRGB::print(TclString& out) const { out.format("#%02X%02X%02X", r, g, b); }

void VoxelRGB::scan(const TclString& in)
{
  unsigned red, green, blue;
  // The capacity is tested before parsing, so text of another capacity is refused even if it
  // starts with a valid colour. The x conversion writes unsigned ints, hence the wide locals,
  // which are narrowed only after all three fields were read.
  if (in.getCapacity() != 8 || std::sscanf(in.c_str(), "#%2x%2x%2x", &red, &green, &blue) != 3)
    invalid("VoxelRGB::scan");
  r = static_cast<uint8_t>(red); g = static_cast<uint8_t>(green); b = static_cast<uint8_t>(blue);
}

void VoxelRGB::setMin() { r = g = b = 0; }
void VoxelRGB::setMax() { r = g = b = 255; }
double VoxelRGB::maxValue() const { return 255.0; }
double VoxelRGB::minValue() const { return 0.0; }
// One zero channel is enough, so pure red (255, 0, 0) counts as zero.
bool VoxelRGB::isZero() const { return r == 0 || g == 0 || b == 0; }

Voxel& VoxelRGBA::set(const Voxel& other)
{
  VectorView vector;
  if (other.getType() == WT_RGBA) {
    const auto& o = static_cast<const VoxelRGBA&>(other);
    r = o.r; g = o.g; b = o.b; a = o.a;
  } else if (other.getType() == WT_RGB) {
    const auto& o = static_cast<const VoxelRGB&>(other);
    // An RGB source has no alpha, so the result is made opaque.
    r = o.r; g = o.g; b = o.b; a = 255;
  } else if (asVector(other, vector) && vector.count > 3) {
    r = roundByte(vector[0]); g = roundByte(vector[1]);
    b = roundByte(vector[2]); a = roundByte(vector[3]);
  } else {
    // The number goes into alpha as well, whereas setValue makes the colour opaque: 100 gives
    // (100, 100, 100, 100) here and (100, 100, 100, 255) there. A three-component vector also ends
    // here, through its norm: (1, 2, 2) gives 3 in every channel.
    r = g = b = a = roundByte(other.getValue());
  }
  return *this;
}

double VoxelRGBA::getValue() const { return (r + g + b) / 3.0; }
void VoxelRGBA::setValue(double x) { r = g = b = roundByte(x); a = 255; }
int VoxelRGBA::getIntValue() const { return static_cast<int>(getValue() + 0.5); }
WORD_TYPE VoxelRGBA::getType() const { return WT_RGBA; }
void VoxelRGBA::print(TclString& out) const { out.format("#%02X%02X%02X%02X", r, g, b, a); }

void VoxelRGBA::scan(const TclString& in)
{
  unsigned red, green, blue, alpha;
  if (in.getCapacity() != 10 ||
      std::sscanf(in.c_str(), "#%2x%2x%2x%2x", &red, &green, &blue, &alpha) != 4)
    invalid("VoxelRGBA::scan");
  r = static_cast<uint8_t>(red); g = static_cast<uint8_t>(green);
  b = static_cast<uint8_t>(blue); a = static_cast<uint8_t>(alpha);
}

void VoxelRGBA::setMin() { r = g = b = a = 0; }
void VoxelRGBA::setMax() { r = g = b = a = 255; }
double VoxelRGBA::maxValue() const { return 255.0; }
double VoxelRGBA::minValue() const { return 0.0; }
// Alpha takes part although getValue leaves it out, so a fully transparent colour counts as zero
// whatever its R, G and B.
bool VoxelRGBA::isZero() const { return r == 0 || g == 0 || b == 0 || a == 0; }

// ---- Vector classes -----------------------------------------------------------

namespace {

template <class V> struct VectorRules;
template <> struct VectorRules<VoxelFV> {
  static constexpr WORD_TYPE type = WT_FLOAT_VECTOR;
  static constexpr const char* normFormat = "|%+.1E|";
  // The trailing n conversion stores how many characters were read, which scanVector needs to step
  // to the next number; sscanf does not count it among the converted items.
  static constexpr const char* scanFormat = "%f%n";
  static constexpr const char* location = "VoxelFV::scan";
};
template <> struct VectorRules<VoxelDV> {
  static constexpr WORD_TYPE type = WT_DOUBLE_VECTOR;
  static constexpr const char* normFormat = "|%+3.1E|";
  static constexpr const char* scanFormat = "%lf%n";
  static constexpr const char* location = "VoxelDV::scan";
};

template <class V> void resizeVector(V& voxel, unsigned count)
{
  // With an unchanged count the old components stay as they are. With a new count they are lost
  // and the array starts at zero, so callers refill it.
  if (count == voxel.count) return;
  using T = typename V::Component;
  // Allocated before the old array is deleted, so if new throws, the voxel still holds its former
  // array and count.
  T* values = count ? new T[count]() : nullptr;
  delete[] voxel.values;
  voxel.values = values;
  voxel.count = count;
}

template <class V> void setVectorFrom(V& voxel, const Voxel& other)
{
  using T = typename V::Component;
  VectorView vector;
  // The target takes the shape of the source: an RGB gives 3 components, an RGBA 4 and a scalar 1,
  // whatever count it had before.
  if (asVector(other, vector)) {
    resizeVector(voxel, vector.count);
    for (unsigned c = 0; c < vector.count; ++c) voxel.values[c] = static_cast<T>(vector[c]);
  } else if (other.getType() == WT_RGB) {
    const auto& o = static_cast<const VoxelRGB&>(other);
    resizeVector(voxel, 3);
    voxel.values[0] = o.r; voxel.values[1] = o.g; voxel.values[2] = o.b;
  } else if (other.getType() == WT_RGBA) {
    const auto& o = static_cast<const VoxelRGBA&>(other);
    resizeVector(voxel, 4);
    voxel.values[0] = o.r; voxel.values[1] = o.g; voxel.values[2] = o.b; voxel.values[3] = o.a;
  } else {
    resizeVector(voxel, 1);
    voxel.values[0] = static_cast<T>(other.getValue());
  }
}

template <class V> void printVector(const V& voxel, TclString& out)
{
  // Longer vectors print only their norm, between bars: (1, 2, 2, 4) gives |+5.0E+00|. The
  // components cannot be recovered from that text.
  if (voxel.count > 3) {
    out.format(VectorRules<V>::normFormat, norm(voxel.values, voxel.count));
    return;
  }
  std::string text = "(";
  char number[64];
  for (unsigned c = 0; c < voxel.count; ++c) {
    // The last component brings the closing parenthesis instead of a space, so (1, 2) prints as
    // (+1.0E+00 +2.0E+00).
    std::snprintf(number, sizeof number, c + 1 < voxel.count ? "%+.1E " : "%+.1E)",
                  static_cast<double>(voxel.values[c]));
    text += number;
  }
  out = text.c_str();
}

template <class V> void scanVector(V& voxel, const TclString& in)
{
  const char* text = in.c_str();
  // The voxel's present count decides how many numbers are read, so it must be set beforehand.
  // Numbers are separated by white space, and those beyond the count are ignored. If one fails to
  // parse, the components before it have already been replaced.
  for (unsigned c = 0; c < voxel.count; ++c) {
    typename V::Component value;
    int consumed = 0;
    if (std::sscanf(text, VectorRules<V>::scanFormat, &value, &consumed) != 1)
      invalid(VectorRules<V>::location);
    voxel.values[c] = value;
    text += consumed;
  }
}

template <class V> bool anyZero(const V& voxel)
{
  // An empty vector has no zero component, so its isZero is false although its norm is 0.
  for (unsigned c = 0; c < voxel.count; ++c)
    if (voxel.values[c] == 0) return true;
  return false;
}

template <class V> void fill(V& voxel, typename V::Component value)
{
  // Every component gets the value, so setValue and getValue are not inverse: setting 2 on four
  // components gives a norm of 4. An empty vector stays empty.
  for (unsigned c = 0; c < voxel.count; ++c) voxel.values[c] = value;
}

}  // namespace

// Each vector deletes its own array, so copying must duplicate the components and never share the
// pointer. The constructors rely on the null array and zero count from the member initialisers
// when they call resizeVector. In setValues, source must not point into the voxel's own array when
// n changes the count, as that array is deleted before the copy. maxValue and minValue describe
// one component, not the norm.
#define VOX_DEFINE_VECTOR_VOXEL(V)                                                        \
  V::V(Component value, unsigned n) { resizeVector(*this, n); fill(*this, value); }       \
  V::V(const V& other) : Voxel(other) { setValues(other.values, other.count); }            \
  V& V::operator=(const V& other)                                                         \
  {                                                                                       \
    if (this != &other) {                                                                 \
      resizeVector(*this, other.count);                                                   \
      for (unsigned c = 0; c < count; ++c) values[c] = other.values[c];                   \
    }                                                                                     \
    return *this;                                                                         \
  }                                                                                       \
  V::~V() { delete[] values; }                                                            \
  void V::setValues(const Component* source, unsigned n)                                  \
  {                                                                                       \
    resizeVector(*this, n);                                                               \
    for (unsigned c = 0; c < n; ++c) values[c] = source[c];                               \
  }                                                                                       \
  void V::setCount(unsigned n) { resizeVector(*this, n); }                                \
  Voxel& V::set(const Voxel& other)                                                       \
  {                                                                                       \
    if (&other != this) setVectorFrom(*this, other);                                      \
    return *this;                                                                         \
  }                                                                                       \
  double V::getValue() const { return norm(values, count); }                              \
  void V::setValue(double x) { fill(*this, static_cast<Component>(x)); }                  \
  int V::getIntValue() const { return truncateToWord<int>(getValue()); }                \
  WORD_TYPE V::getType() const { return VectorRules<V>::type; }                          \
  void V::print(TclString& out) const { printVector(*this, out); }                        \
  void V::scan(const TclString& in) { scanVector(*this, in); }                            \
  void V::setMin() { fill(*this, Limits<Component>::min()); }             \
  void V::setMax() { fill(*this, Limits<Component>::max()); }                \
  double V::maxValue() const { return Limits<Component>::max(); }            \
  double V::minValue() const { return Limits<Component>::min(); }         \
  bool V::isZero() const { return anyZero(*this); }

VOX_DEFINE_VECTOR_VOXEL(VoxelFV)
VOX_DEFINE_VECTOR_VOXEL(VoxelDV)
#undef VOX_DEFINE_VECTOR_VOXEL

// ---- Factory --------------------------------------------------------------------

Voxel* createVoxel(WORD_TYPE type, unsigned v)
{
  // Keep these cases in step with VoxelClassOf in the header, which maps the same word types to
  // classes at compile time.
  switch (type) {
    case WT_UNSIGNED_CHAR: return new Voxel8u;
    case WT_SIGNED_CHAR: return new Voxel8s;
    case WT_UNSIGNED_SHORT: return new Voxel16u;
    case WT_SIGNED_SHORT: return new Voxel16s;
    case WT_UNSIGNED_INT: return new Voxel32u;
    case WT_SIGNED_INT: return new Voxel32s;
    case WT_UNSIGNED_LONG: return new Voxel64u;
    case WT_SIGNED_LONG: return new Voxel64s;
    case WT_FLOAT: return new VoxelFloat;
    case WT_DOUBLE: return new VoxelDouble;
    case WT_RGB: return new VoxelRGB;
    case WT_RGBA: return new VoxelRGBA;
    case WT_FLOAT_VECTOR:
      if (v == 0) return nullptr;
      // With v of 1 the result is a VoxelFloat reporting WT_FLOAT, so a caller must check getType
      // before casting to VoxelFV. The cast gives both arms of the conditional a common pointer
      // type.
      return v == 1 ? static_cast<Voxel*>(new VoxelFloat) : new VoxelFV(0.0f, v);
    case WT_DOUBLE_VECTOR:
      if (v == 0) return nullptr;
      return v == 1 ? static_cast<Voxel*>(new VoxelDouble) : new VoxelDV(0.0, v);
  }
  return nullptr;
}

}  // namespace vox
