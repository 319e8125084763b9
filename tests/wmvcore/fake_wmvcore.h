/* The test runtime: a wmvcore.dll of our own that serves a synthetic audio stream through
   the reader interfaces the WMA plug-in uses. Tests set it up through FakeWmvConfigure
   (found with GetProcAddress) and read back what the plug-in asked of it. C and C++. */
#ifndef VSA_FAKE_WMVCORE_H
#define VSA_FAKE_WMVCORE_H
#include <stdint.h>

#define FAKE_WMV_MAX_ATTRS 12
#define FAKE_WMV_ATTR_BYTES 2048
#define FAKE_WMV_MAX_CODECS 3
#define FAKE_WMV_NONE 0xFFFFFFFFu

typedef struct FakeWmvAttr {
  char name[32];       /* ASCII; matched against the wide name asked for */
  uint32_t type;       /* the runtime's type code */
  uint32_t length;     /* bytes reported and copied */
  uint8_t value[FAKE_WMV_ATTR_BYTES];
  int32_t error;       /* non-zero: the query answers this status instead */
} FakeWmvAttr;

typedef struct FakeWmvCodec {
  uint32_t type;       /* 0 audio, 1 video */
  uint16_t name[300];  /* zero-terminated */
} FakeWmvCodec;

typedef struct FakeWmvConfig {
  int32_t openError;          /* non-zero: Open fails with it */
  uint32_t videoFirst;        /* a video stream and output come before the audio ones */
  uint16_t nativeChannels;    /* the audio stream's own format */
  uint32_t nativeRate;
  uint32_t nativeFormatBytes; /* its format block length */
  uint16_t channels;          /* the decoded output */
  uint16_t bitsPerSample;
  uint32_t sampleRate;
  uint32_t foldsToStereo;     /* the output offers two channels until discrete output is set */
  uint32_t outputFormatBytes; /* 0: 18, or 40 when extensible */
  int32_t maxSizeError;       /* non-zero: GetMaxOutputSampleSize fails with it */
  uint32_t maxSampleBytes;
  uint32_t sampleBytes;       /* every sample's length... */
  uint32_t sampleCount;
  uint32_t longSample;        /* ...except this one's (FAKE_WMV_NONE: none) */
  uint32_t longSampleBytes;
  uint32_t failingFetches;    /* the first this many fetches of a reader fail */
  uint32_t alwaysFail;        /* every fetch fails */
  uint32_t attrCount;
  FakeWmvAttr attrs[FAKE_WMV_MAX_ATTRS];
  uint32_t codecCount;
  FakeWmvCodec codecs[FAKE_WMV_MAX_CODECS];
} FakeWmvConfig;

typedef struct FakeWmvLog {
  int32_t liveObjects;        /* objects handed out and not yet released */
  uint32_t filesOpen;         /* readers with a file open now */
  uint16_t openedName[512];   /* last name opened */
  uint32_t discreteOn;        /* EnableDiscreteOutput set to TRUE (as a 4-byte BOOL) */
  uint32_t speakerConfig;     /* SpeakerConfig set (as a 4-byte DWORD) */
  uint32_t setOutputProps;    /* SetOutputProps calls */
  uint32_t rangeCalls;
  uint64_t rangeStart;        /* of the last SetRange */
  int32_t audioSelection;     /* -1 until set */
  int32_t videoSelection;
  int32_t audioCompressed;
  int32_t videoCompressed;
  uint32_t fetches;           /* GetNextSample calls */
} FakeWmvLog;

typedef void (*FakeWmvConfigureFn)(const FakeWmvConfig* config);
typedef const FakeWmvLog* (*FakeWmvGetLogFn)(void);

/* The byte at an offset of the decoded stream. */
static inline uint8_t FakeWmvByte(uint64_t offset) {
  return (uint8_t)(offset * 7u + (offset >> 8) * 13u + 1u);
}

#endif
