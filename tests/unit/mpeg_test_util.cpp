/*
 * Loads reference samples from disk and, where VSA_HAVE_MPG123 is defined, decodes a whole MPEG
 * stream through libmpg123's feed interface.
 */
#include "tests/unit/mpeg_test_util.h"

#include "tests/unit/test_util.h"

#ifdef VSA_HAVE_MPG123
#include <mpg123.h>
#endif

namespace vsa_test {

std::vector<int16_t> ReadPcm(const std::string& path) {
  std::vector<uint8_t> b = ReadBytes(path);
  // An odd byte at the end is dropped. Bytes FE FF give -2.
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(b[2 * i] | (b[2 * i + 1] << 8));
  return s;
}

#ifdef VSA_HAVE_MPG123
std::vector<float> Mpg123Decode(const std::vector<uint8_t>& bytes, int* channels, bool gapless) {
  std::vector<float> out;
  mpg123_init();
  int err = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  if (!mh) return out;
  if (gapless) {
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT, 0);
  } else {
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_IGNORE_INFOFRAME, 0);
  }
  // Clears the accepted formats so that only float output at the listed rates remains, which the
  // cast of the buffer to float relies on.
  mpg123_format_none(mh);
  for (long r : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
    mpg123_format(mh, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  mpg123_open_feed(mh);
  std::vector<unsigned char> buf(1 << 16);
  size_t done = 0;
  // Hands over all the input at once; the later calls pass none and drain the output one buffer at
  // a time until the decoder asks for more.
  int rc = mpg123_decode(mh, bytes.data(), bytes.size(), buf.data(), buf.size(), &done);
  for (;;) {
    // The channel count is written only here, so it stays untouched if no format is ever found.
    if (rc == MPG123_NEW_FORMAT) {
      long rate;
      int enc;
      mpg123_getformat(mh, &rate, channels, &enc);
    }
    const float* f = reinterpret_cast<const float*>(buf.data());
    out.insert(out.end(), f, f + done / sizeof(float));
    if (rc == MPG123_ERR || rc == MPG123_NEED_MORE) break;
    rc = mpg123_decode(mh, nullptr, 0, buf.data(), buf.size(), &done);
  }
  mpg123_delete(mh);
  return out;
}
#endif

}  // namespace vsa_test
