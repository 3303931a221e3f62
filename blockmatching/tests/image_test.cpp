// Registration images: allocation and index array, sizes, copy with type
// conversion and writing through the image-file library.
#include "blockmatching/TRX_Image.h"

#include "vox/imagefile/ImageIO.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Ties an image's buffers to a scope. A failed ASSERT returns from the test at once, and the
// destructor then still frees what was allocated. Images whose data points at a local array must
// stay out of it, since the destructor would free that array too.
struct ImageHolder {
  TRX_Image image{};
  ~ImageHolder() { TRX_FreeImage(&image); }
};

TEST(TRXImage, InitAllocGivesZerosAndRowIndex)
{
  ImageHolder h;
  // The arguments after the name are x, y, z and components per voxel, so this image has 3 * 2 * 4
  // * 2 = 48 values. No voxel size is passed, and vx has to come out as 1.
  ASSERT_EQ(1, TRX_InitAllocImage(&h.image, "imaRef", 3, 2, 4, 2, TRX_TYPE_U16));
  EXPECT_STREQ(h.image.name, "imaRef");
  EXPECT_EQ(h.image.vx, 1.0);
  const uint16_t *data = static_cast<const uint16_t *>(h.image.data);
  for (int i = 0; i < 3 * 2 * 4 * 2; ++i) EXPECT_EQ(data[i], 0);
  uint16_t ***array = reinterpret_cast<uint16_t ***>(h.image.array);
  // The index array points into data and holds no copy. A row is 3 * 2 = 6 values long and a plane
  // has 2 rows, so array[1][1] is data + (1 * 2 + 1) * 6 = data + 18.
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 2; ++y) EXPECT_EQ(array[z][y], data + (z * 2 + y) * 3 * 2);
  // Component c of voxel x is at x * vdim + c.
  array[3][1][2 * 2 + 1] = 77;
  // The offset is 36 + 6 + 5 = 47, the last of the 48 values, so the write through the index array
  // also reaches the far end of the buffer.
  EXPECT_EQ(data[3 * 2 * 3 * 2 + 1 * 3 * 2 + 2 * 2 + 1], 77);
}

TEST(TRXImage, SizesByType)
{
  struct Case {
    int type;
    int64_t bytes;
  };
  // The image has 2 * 3 * 4 = 24 voxels of one component, so bytes / 24 is the width of a value:
  // 1, 2, 2, 4 and 8 bytes. A size of -1 marks a type number that has no size here.
  const Case cases[] = {{0, 24}, {1, 48}, {2, 48}, {7, 96}, {8, 192},
                        {3, -1}, {4, -1}, {5, -1}, {6, -1}, {9, -1}};
  for (const Case &c : cases) {
    TRX_Image image{};
    TRX_InitImage(&image, nullptr, 2, 3, 4, 1, c.type);
    // The size query and the allocation are captured separately because only the query's message
    // is compared. The second capture just keeps the allocation's output off the console.
    testing::internal::CaptureStderr();
    EXPECT_EQ(TRX_ImageDataSize(&image), c.bytes) << c.type;
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, c.bytes < 0 ? "TRX_ImageDataSize: image type not handled yet\n" : "");
    testing::internal::CaptureStderr();
    // The allocation has to refuse the same types as the size query. The free below runs in both
    // outcomes, so it must also cope with an image whose allocation failed.
    EXPECT_EQ(TRX_AllocImage(&image), c.bytes < 0 ? -1 : 1);
    testing::internal::GetCapturedStderr();
    TRX_FreeImage(&image);
  }
}

TEST(TRXImage, BadDimensionsAreRefused)
{
  struct Case {
    int x, y, z, v;
    int64_t size;
    const char *allocMessage;
  };
  // A zero dimension has the valid size 0, yet it can't be allocated. In the second case 4 * -2 *
  // -2 is 16, so the sign of each dimension has to be looked at and not just that of the product.
  // In the last case 65536 to the fourth power is 2^64, which wraps to 0 in 64 bits, so the
  // overflow must be caught before multiplying.
  const Case cases[] = {
      {4, 0, 2, 1, 0, "TRX_AllocImage: bad image size\n"},
      {4, -2, -2, 1, -1, ""},  // a positive product of negative dimensions
      {65536, 65536, 65536, 65536, -1, "TRX_AllocImage: bad image size\n"},  // overflow
  };
  for (const Case &c : cases) {
    TRX_Image image{};
    TRX_InitImage(&image, "", c.x, c.y, c.z, c.v, TRX_TYPE_DOUBLE);
    EXPECT_EQ(image.name, nullptr);
    EXPECT_EQ(TRX_ImageDataSize(&image), c.size);
    testing::internal::CaptureStderr();
    // A refusal has to leave data and array null, so that a later free has no buffer to release.
    EXPECT_EQ(-1, TRX_InitAllocImage(&image, nullptr, c.x, c.y, c.z, c.v, TRX_TYPE_DOUBLE));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.allocMessage);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.array, nullptr);
  }
  EXPECT_EQ(-1, TRX_AllocImage(nullptr));
  EXPECT_EQ(-1, TRX_ImageDataSize(nullptr));
}

TEST(TRXImage, FreeClearsAllButTheType)
{
  TRX_Image image{};
  // The image is initialised but not allocated, so the free has a name and dimensions to clear and
  // no voxel buffer behind them.
  TRX_InitImage(&image, "x", 5, 6, 7, 1, TRX_TYPE_FLOAT);
  TRX_FreeImage(&image);
  EXPECT_EQ(image.name, nullptr);
  EXPECT_EQ(image.xdim + image.ydim + image.zdim + image.vdim, 0);
  EXPECT_EQ(image.vx + image.vy + image.vz, 0.0);
  // The type outlives the free. Code that looks at a freed image must use data or the dimensions
  // to tell that it is empty.
  EXPECT_EQ(image.type, TRX_TYPE_FLOAT);
  TRX_FreeImage(nullptr);
}

TEST(TRXImage, BufferTypes)
{
  // The index is the image type and the value is the buffer type the converter uses, with 0 for
  // types it has no equivalent for. Type 4 gives 5 here although its size query returns -1: having
  // a buffer type does not mean that the type can be allocated.
  const int expected[] = {1, 3, 4, 0, 5, 6, 0, 7, 8, 0};
  for (int type = 0; type < 10; ++type) EXPECT_EQ(TRX_ImageBufferType(type), expected[type]);
  EXPECT_EQ(TRX_ImageBufferType(-1), 0);
}

TEST(TRXImage, CopyConvertsByTheBufferRules)
{
  ImageHolder f, u, g;
  ASSERT_EQ(1, TRX_InitAllocImage(&f.image, nullptr, 4, 1, 1, 1, TRX_TYPE_FLOAT));
  ASSERT_EQ(1, TRX_InitAllocImage(&u.image, nullptr, 4, 1, 1, 1, TRX_TYPE_U8));
  ASSERT_EQ(1, TRX_InitAllocImage(&g.image, nullptr, 4, 1, 1, 1, TRX_TYPE_FLOAT));
  // The values cover both ends and the rounding of a conversion to 8 bits: -1 is clamped to 0,
  // 10.5 goes up to 11, 254.4 goes down to 254 and 400 is clamped to 255.
  const float values[4] = {-1.0f, 10.5f, 254.4f, 400.0f};
  std::memcpy(f.image.data, values, sizeof values);
  f.image.vx = 3.0;
  EXPECT_EQ(1, TRX_CopyImage(&f.image, &u.image));
  const uint8_t expected[4] = {0, 11, 254, 255};
  EXPECT_EQ(0, std::memcmp(u.image.data, expected, 4));
  // Between equal types the copy is exact to the bit, so -1 and 400 come through without the
  // clamping seen above.
  EXPECT_EQ(1, TRX_CopyImage(&f.image, &g.image));
  EXPECT_EQ(0, std::memcmp(g.image.data, values, sizeof values));
  EXPECT_EQ(g.image.vx, 1.0);  // voxel sizes are not copied
}

TEST(TRXImage, CopyRefusals)
{
  ImageHolder a, b, c, d;
  ASSERT_EQ(1, TRX_InitAllocImage(&a.image, nullptr, 4, 2, 1, 1, TRX_TYPE_U8));
  ASSERT_EQ(1, TRX_InitAllocImage(&b.image, nullptr, 4, 2, 1, 1, TRX_TYPE_U16));
  // This image has the same 8 voxels as the source but in the shape 4 x 1 x 2, so comparing total
  // sizes would not be enough to refuse it.
  ASSERT_EQ(1, TRX_InitAllocImage(&c.image, nullptr, 4, 1, 2, 1, TRX_TYPE_U16));
  // Type 3 has no buffer type. The image is not allocated either, so the type must be refused
  // before its data is used.
  TRX_InitImage(&d.image, nullptr, 4, 2, 1, 1, 3);
  static_cast<uint8_t *>(a.image.data)[0] = 9;
  // The marker differs from the source's 9, so a conversion that started before it was refused
  // would show up in the destination.
  static_cast<uint16_t *>(b.image.data)[0] = 1234;

  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, TRX_CopyImage(&a.image, &c.image));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "TRX_CopyImage: image have different dimensions\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, TRX_CopyImage(&a.image, &d.image));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "TRX_CopyImage: unable to deal with such image types\n");
  // A pair the converter refuses is a failure, and the destination stays.
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, TRX_CopyImage(&a.image, &b.image));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " Error in ConvertBuffer: such conversion not yet implemented.\n");
  EXPECT_EQ(static_cast<uint16_t *>(b.image.data)[0], 1234);
  EXPECT_EQ(-1, TRX_CopyImage(nullptr, &b.image));
}

TEST(TRXImage, CopyOfSigned32BitTypeIntoFloat)
{
  // -70000 does not fit in 16 bits, so it shows that the full width is read. 16777217 is 2^24 + 1,
  // which a float can't hold, and it rounds to the even neighbour 16777216.
  int32_t values[2] = {-70000, 16777217};
  TRX_Image s{};
  TRX_InitImage(&s, nullptr, 2, 1, 1, 1, TRX_TYPE_S32);
  // The image borrows a local array. It is therefore a plain TRX_Image, which nothing frees.
  s.data = values;  // type 4 is never allocated, only converted
  ImageHolder f;
  ASSERT_EQ(1, TRX_InitAllocImage(&f.image, nullptr, 2, 1, 1, 1, TRX_TYPE_FLOAT));
  EXPECT_EQ(1, TRX_CopyImage(&s, &f.image));
  EXPECT_EQ(static_cast<float *>(f.image.data)[0], -70000.0f);
  EXPECT_EQ(static_cast<float *>(f.image.data)[1], 16777216.0f);
}

TEST(TRXImage, WriteKeepsTheBufferAndDescribesTheWords)
{
  struct Case {
    int type;
    uint32_t wordSize;
    WORD_KIND kind;
    SIGN sign;
  };
  // Each row pairs an image type with the word size, kind and sign that the file header should
  // describe.
  const Case cases[] = {{TRX_TYPE_U8, 1, WK_FIXED, SGN_UNSIGNED},
                        {TRX_TYPE_U16, 2, WK_FIXED, SGN_UNSIGNED},
                        {TRX_TYPE_S16, 2, WK_FIXED, SGN_SIGNED},
                        {TRX_TYPE_FLOAT, 4, WK_FLOAT, SGN_SIGNED},
                        {TRX_TYPE_DOUBLE, 8, WK_FLOAT, SGN_SIGNED}};
  for (const Case &c : cases) {
    ImageHolder h;
    ASSERT_EQ(1, TRX_InitAllocImage(&h.image, "ignored", 3, 2, 2, 1, c.type));
    // Two voxel sizes are changed from 1 and to different values, so a header that ignored them or
    // swapped x and z would be noticed.
    h.image.vx = 0.5;
    h.image.vz = 3.0;
    static_cast<uint8_t *>(h.image.data)[0] = 42;
    // Writing may only lend the buffer to the image-file library. The same pointer must be there
    // afterwards, because the holder still has to free it.
    void *buffer = h.image.data;
    const std::string name = std::string(LUMIVEX_TEST_TMP_DIR) + "/written" +
                             std::to_string(c.type) + ".kes";
    ASSERT_EQ(1, TRX_WriteImage(&h.image, name.c_str()));
    EXPECT_EQ(h.image.data, buffer);

    int error = 0;
    // The file is read back in two steps, first the header and then the voxels, so the description
    // is checked before any data is loaded. The image read is separate from h and is freed through
    // the library's own function.
    _image *read = _readImageHeaderAndGetError(name.c_str(), &error);
    ASSERT_NE(read, nullptr) << error;
    EXPECT_EQ(read->xdim, 3u);
    EXPECT_EQ(read->ydim, 2u);
    EXPECT_EQ(read->zdim, 2u);
    EXPECT_EQ(read->vx, 0.5);
    EXPECT_EQ(read->vz, 3.0);
    EXPECT_EQ(read->wordSize, c.wordSize);
    EXPECT_EQ(read->wordKind, c.kind);
    if (c.kind == WK_FIXED) {
      EXPECT_EQ(read->sign, c.sign);  // files keep no sign for reals
    }
    ASSERT_EQ(1, _readImageBuffer(read));
    EXPECT_EQ(0, std::memcmp(read->data, buffer, static_cast<size_t>(TRX_ImageDataSize(&h.image))));
    _freeImage(read);
  }
}

TEST(TRXImage, WriteRefusals)
{
  int32_t values[2] = {1, 2};
  TRX_Image s{};
  TRX_InitImage(&s, nullptr, 2, 1, 1, 1, TRX_TYPE_S32);
  s.data = values;
  testing::internal::CaptureStderr();
  // Type 4 converts to float but can't be written. The refusal concerns the type alone, since the
  // image does have data.
  EXPECT_EQ(-1, TRX_WriteImage(&s, "never.kes"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "TRX_WriteImage: such type not handled yet\n");

  ImageHolder h;
  ASSERT_EQ(1, TRX_InitAllocImage(&h.image, nullptr, 2, 2, 1, 1, TRX_TYPE_U8));
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, TRX_WriteImage(&h.image, "/nonexistent-folder/a.kes"));
  const std::string message = testing::internal::GetCapturedStderr();
  // The message is searched for and not compared as a whole, so further lines on stderr do not
  // matter.
  EXPECT_NE(message.find("TRX_WriteImage: unable to write '/nonexistent-folder/a.kes'\n"),
            std::string::npos);
  EXPECT_NE(h.image.data, nullptr);
  EXPECT_EQ(-1, TRX_WriteImage(nullptr, "a.kes"));
}

}  // namespace
