/* The test runtime: just the reader objects and calls the WMA plug-in makes, over a
   synthetic stream described by FakeWmvConfig. Built twice: as wmvcore.dll, and with
   FAKE_WMV_PARTIAL as a module that lacks one of the three entry points. */
#include <windows.h>
#include <wmsdkidl.h>

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "fake_wmvcore.h"

/* Imitates the Windows Media synchronous reader with COM objects written by hand in C, answering
   from one process-wide configuration and noting calls in one process-wide log. A caller
   configures it, creates a reader, opens a file and then queries formats or fetches samples. The
   file is checked only for its first 16 bytes; the audio is computed from the sample index.
   Reader, header and profile are faces of one object with one reference count, while samples,
   output properties and stream configurations are separate objects. Counts and log are updated
   without locking, so calls must not overlap. */
#define EXPORT __declspec(dllexport)

static const GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const GUID kIidSyncReader = {0x9397f121, 0x7705, 0x4dc9, {0xb0, 0x49, 0x98, 0xb6, 0x98, 0x18, 0x84, 0x14}};
static const GUID kIidSyncReader2 = {0xfaed3d21, 0x1b6b, 0x4af7, {0x8c, 0xb6, 0x3e, 0x18, 0x9b, 0xbc, 0x18, 0x7b}};
static const GUID kIidHeaderInfo = {0x96406bda, 0x2b2b, 0x11d3, {0xb3, 0x6b, 0x00, 0xc0, 0x4f, 0x61, 0x08, 0xff}};
static const GUID kIidHeaderInfo2 = {0x15cf9781, 0x454e, 0x482e, {0xb3, 0x93, 0x85, 0xfa, 0xe4, 0x87, 0xa8, 0x10}};
static const GUID kIidProfile = {0x96406bdb, 0x2b2b, 0x11d3, {0xb3, 0x6b, 0x00, 0xc0, 0x4f, 0x61, 0x08, 0xff}};
static const GUID kIidStreamConfig = {0x96406bdc, 0x2b2b, 0x11d3, {0xb3, 0x6b, 0x00, 0xc0, 0x4f, 0x61, 0x08, 0xff}};
static const GUID kIidMediaProps = {0x96406bce, 0x2b2b, 0x11d3, {0xb3, 0x6b, 0x00, 0xc0, 0x4f, 0x61, 0x08, 0xff}};
static const GUID kIidOutputMediaProps = {0x96406bd7, 0x2b2b, 0x11d3, {0xb3, 0x6b, 0x00, 0xc0, 0x4f, 0x61, 0x08, 0xff}};
static const GUID kIidBuffer = {0xe1cd3524, 0x03d7, 0x11d2, {0x9e, 0xed, 0x00, 0x60, 0x97, 0xd2, 0xd7, 0xcf}};
static const GUID kTypeAudio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
static const GUID kTypeVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
static const GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

/* The casts make these negative, so FAILED() holds for each of them. */
#define NOT_FOUND ((HRESULT)0xC00D07F0)
#define BUFFER_TOO_SMALL ((HRESULT)0x8007007A)
#define NO_MORE_SAMPLES ((HRESULT)0xC00D0BCF)

/* Read at the moment of each call, so a new configuration also affects readers that already exist. */
static FakeWmvConfig g_config;
static FakeWmvLog g_log;

/* REFIID is a pointer in C; a GUID is 16 bytes without padding, so comparing raw memory is exact. */
static int SameGuid(REFIID a, const GUID* b) { return memcmp(a, b, sizeof(GUID)) == 0; }

/* Clears the record of calls but carries over the two running counts. Objects may outlive a
   reconfiguration, and their later release would otherwise drive the live count negative and wrap
   the unsigned open count. */
static void ResetLog(void) {
  int32_t live = g_log.liveObjects;
  uint32_t open = g_log.filesOpen;
  memset(&g_log, 0, sizeof g_log);
  g_log.liveObjects = live;
  g_log.filesOpen = open;
  /* -1 means that the call was not made, which 0 could not show because it is a valid argument for
     both calls. */
  g_log.audioSelection = g_log.videoSelection = -1;
  g_log.audioCompressed = g_log.videoCompressed = -1;
}

/* Copies the configuration and starts a fresh log. Positions and failure counts inside existing
   readers stay as they are until their next successful Open. */
EXPORT void FakeWmvConfigure(const FakeWmvConfig* config) {
  g_config = *config;
  ResetLog();
}

/* Returns the live log and not a snapshot: later calls change what the pointer shows, and
   reconfiguring clears it. */
EXPORT const FakeWmvLog* FakeWmvGetLog(void) { return &g_log; }

/* ---- Stream numbers and formats ---------------------------------------------------- */
static WORD AudioStreamNumber(void) { return g_config.videoFirst ? 2 : 1; }
/* Shares the number 1 with the audio stream when there is no video, so callers test videoFirst
   before comparing with it. */
static WORD VideoStreamNumber(void) { return 1; }
/* Outputs count from 0 and streams from 1: with video first, audio is output 1 but stream 2. */
static DWORD AudioOutputNumber(void) { return g_config.videoFirst ? 1 : 0; }
static DWORD OutputCount(void) { return g_config.videoFirst ? 2 : 1; }

static void Put16(BYTE* p, uint32_t v) { p[0] = (BYTE)v; p[1] = (BYTE)(v >> 8); }
/* Little-endian whatever the alignment of p: 44100 is stored as 44 AC 00 00. */
static void Put32(BYTE* p, uint32_t v) { Put16(p, v); Put16(p + 2, v >> 16); }

/* A WAVEFORMATEX (and its extensible tail), cut to length bytes. */
static void WaveFormat(BYTE* out, uint32_t length, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  /* 18 bytes of WAVEFORMATEX and the 22-byte extension; everything is built here in full and cut
     at the end. */
  BYTE full[40];
  memset(full, 0, sizeof full);
  /* Bytes in one frame over all channels: 6 channels of 24 bits give 18, and at 48000 Hz the byte
     rate is then 864000. */
  uint16_t align = (uint16_t)(channels * (bits / 8));
  Put16(full, tag);
  Put16(full + 2, channels);
  Put32(full + 4, rate);
  Put32(full + 8, rate * align);
  Put16(full + 12, align);
  Put16(full + 14, bits);
  /* The size of what follows the basic structure: 22 bytes for the extensible tag, otherwise none. */
  Put16(full + 16, tag == 0xFFFE ? 22 : 0);
  if (tag == 0xFFFE) {
    Put16(full + 18, bits);
    /* The speaker mask: six bits for six or more channels, the front pair for fewer. */
    Put32(full + 20, channels >= 6 ? 0x3f : 0x3);
    memcpy(full + 24, &kSubtypePcm, sizeof kSubtypePcm);
  }
  /* Copies at most 40 bytes, so a larger length leaves the rest of out untouched. */
  memcpy(out, full, length < sizeof full ? length : sizeof full);
}

/* The media type record followed by its format block, as the runtime lays it out. */
static HRESULT AnswerMediaType(WM_MEDIA_TYPE* type, DWORD* size, const GUID* major, const BYTE* format,
                               uint32_t formatBytes) {
  /* Follows the usual two-call pattern: a null type asks for the size alone, and a buffer that is
     too small fails but still reports the size needed. */
  if (!size) return E_POINTER;
  /* An 18-byte format needs sizeof(WM_MEDIA_TYPE) + 18 bytes in one block. */
  DWORD need = (DWORD)(sizeof(WM_MEDIA_TYPE) + formatBytes);
  if (!type) {
    *size = need;
    return S_OK;
  }
  if (*size < need) {
    *size = need;
    return BUFFER_TOO_SMALL;
  }
  memset(type, 0, sizeof *type);
  type->majortype = *major;
  type->cbFormat = formatBytes;
  /* Points just behind the record, inside the caller's own buffer, so the format lives only as
     long as that buffer and a bytewise copy of the record still points to the old one. */
  type->pbFormat = formatBytes ? (BYTE*)(type + 1) : NULL;
  if (formatBytes) memcpy(type + 1, format, formatBytes);
  *size = need;
  return S_OK;
}

/* ---- Sample buffers ----------------------------------------------------------------- */
typedef struct Sample {
  /* First in the struct, which is what lets the methods cast the interface pointer straight to
     Sample. */
  INSSBuffer iface;
  LONG refs;
  DWORD length;
  BYTE* bytes;
} Sample;

/* Hands out a counted reference for IUnknown or INSSBuffer; other ids get a null pointer and
   E_NOINTERFACE. */
static HRESULT STDMETHODCALLTYPE SampleQuery(INSSBuffer* This, REFIID riid, void** out) {
  if (SameGuid(riid, &kIidUnknown) || SameGuid(riid, &kIidBuffer)) {
    *out = This;
    This->lpVtbl->AddRef(This);
    return S_OK;
  }
  *out = NULL;
  return E_NOINTERFACE;
}
static ULONG STDMETHODCALLTYPE SampleAddRef(INSSBuffer* This) { return (ULONG)++((Sample*)This)->refs; }
static ULONG STDMETHODCALLTYPE SampleRelease(INSSBuffer* This) {
  Sample* s = (Sample*)This;
  /* Kept in a local because s is gone by the time the count is returned. */
  LONG left = --s->refs;
  if (left == 0) {
    free(s->bytes);
    free(s);
    --g_log.liveObjects;
  }
  return (ULONG)left;
}
/* Lends the sample's own memory, which stays valid until the last reference is released. */
static HRESULT STDMETHODCALLTYPE SampleBufferAndLength(INSSBuffer* This, BYTE** bytes, DWORD* length) {
  Sample* s = (Sample*)This;
  if (!bytes || !length) return E_POINTER;
  *bytes = s->bytes;
  *length = s->length;
  return S_OK;
}
/* Methods not named here are left as null pointers. A caller that starts using another method
   needs it added first; the same goes for the other tables. */
static INSSBufferVtbl kSampleVtbl = {
    .QueryInterface = SampleQuery,
    .AddRef = SampleAddRef,
    .Release = SampleRelease,
    .GetBufferAndLength = SampleBufferAndLength,
};

/* ---- Output properties -------------------------------------------------------------- */
typedef struct OutputProps {
  /* The role and channel count are fixed at creation, so an object obtained earlier keeps its
     channels when the reader switches to discrete output. Rate, bits and format size are still
     read from the configuration when asked. */
  IWMOutputMediaProps iface;
  LONG refs;
  int audio;
  uint16_t channels;
} OutputProps;

static HRESULT STDMETHODCALLTYPE OutQuery(IWMOutputMediaProps* This, REFIID riid, void** out) {
  /* Accepts the interface and both of its bases, which share one pointer because the derived table
     starts with the base methods. */
  if (SameGuid(riid, &kIidUnknown) || SameGuid(riid, &kIidMediaProps) || SameGuid(riid, &kIidOutputMediaProps)) {
    *out = This;
    This->lpVtbl->AddRef(This);
    return S_OK;
  }
  *out = NULL;
  return E_NOINTERFACE;
}
static ULONG STDMETHODCALLTYPE OutAddRef(IWMOutputMediaProps* This) { return (ULONG)++((OutputProps*)This)->refs; }
static ULONG STDMETHODCALLTYPE OutRelease(IWMOutputMediaProps* This) {
  OutputProps* p = (OutputProps*)This;
  LONG left = --p->refs;
  if (left == 0) {
    free(p);
    --g_log.liveObjects;
  }
  return (ULONG)left;
}
/* Describes the decoded audio, while PropsMediaType describes the coded stream. */
static HRESULT STDMETHODCALLTYPE OutMediaType(IWMOutputMediaProps* This, WM_MEDIA_TYPE* type, DWORD* size) {
  OutputProps* p = (OutputProps*)This;
  /* Video output reports its major type only, with no format block. */
  if (!p->audio) return AnswerMediaType(type, size, &kTypeVideo, NULL, 0);
  /* More than two channels or more than 16 bits take the 40-byte extensible form; 16-bit stereo
     takes the plain 18 bytes. */
  int wide = p->channels > 2 || g_config.bitsPerSample > 16;
  /* A nonzero outputFormatBytes replaces the natural size, which gives callers a cut or padded
     format. */
  uint32_t bytes = g_config.outputFormatBytes ? g_config.outputFormatBytes : (wide ? 40u : 18u);
  BYTE format[40];
  WaveFormat(format, sizeof format, wide ? 0xFFFE : 1, p->channels, g_config.sampleRate, g_config.bitsPerSample);
  /* Zeroed, so a size above 40 is padded with zeros; a size of 16 keeps just the first 16 bytes. */
  BYTE* block = calloc(1, bytes);
  if (!block) return E_OUTOFMEMORY;
  memcpy(block, format, bytes < sizeof format ? bytes : sizeof format);
  HRESULT hr = AnswerMediaType(type, size, &kTypeAudio, block, bytes);
  /* The answer was copied into the caller's buffer, so the block is no longer needed on success or
     failure. */
  free(block);
  return hr;
}
static IWMOutputMediaPropsVtbl kOutVtbl = {
    .QueryInterface = OutQuery,
    .AddRef = OutAddRef,
    .Release = OutRelease,
    .GetMediaType = OutMediaType,
};

/* The one initial reference belongs to the caller, whose Release frees the object and lowers the
   live count again. */
static OutputProps* NewOutputProps(int audio, uint16_t channels) {
  OutputProps* p = calloc(1, sizeof *p);
  if (!p) return NULL;
  p->iface.lpVtbl = &kOutVtbl;
  p->refs = 1;
  p->audio = audio;
  p->channels = channels;
  ++g_log.liveObjects;
  return p;
}

/* ---- Stream configurations of the profile ------------------------------------------ */
typedef struct StreamConfig {
  /* Two interfaces in one object under one count; releasing either pointer can free both. */
  IWMStreamConfig config;
  IWMMediaProps props;
  LONG refs;
  int audio;
} StreamConfig;

/* Steps back from an interface member to its object. A plain cast would fail for props, which does
   not sit at the start. */
#define CONFIG_OF(p, field) ((StreamConfig*)((char*)(p) - offsetof(StreamConfig, field)))

/* IUnknown always yields the config pointer whichever interface was asked, since COM compares that
   pointer to tell whether two interfaces are one object. */
static HRESULT ConfigQuery(StreamConfig* c, REFIID riid, void** out) {
  if (SameGuid(riid, &kIidUnknown) || SameGuid(riid, &kIidStreamConfig)) *out = &c->config;
  else if (SameGuid(riid, &kIidMediaProps)) *out = &c->props;
  else {
    *out = NULL;
    return E_NOINTERFACE;
  }
  ++c->refs;
  return S_OK;
}
static ULONG ConfigRelease(StreamConfig* c) {
  LONG left = --c->refs;
  if (left == 0) {
    free(c);
    --g_log.liveObjects;
  }
  return (ULONG)left;
}
static HRESULT STDMETHODCALLTYPE CfgQuery(IWMStreamConfig* This, REFIID riid, void** out) {
  return ConfigQuery(CONFIG_OF(This, config), riid, out);
}
static ULONG STDMETHODCALLTYPE CfgAddRef(IWMStreamConfig* This) { return (ULONG)++CONFIG_OF(This, config)->refs; }
static ULONG STDMETHODCALLTYPE CfgRelease(IWMStreamConfig* This) { return ConfigRelease(CONFIG_OF(This, config)); }
static HRESULT STDMETHODCALLTYPE CfgStreamType(IWMStreamConfig* This, GUID* type) {
  *type = CONFIG_OF(This, config)->audio ? kTypeAudio : kTypeVideo;
  return S_OK;
}
/* The number is worked out from the current configuration and matches what the selection calls
   accept. */
static HRESULT STDMETHODCALLTYPE CfgStreamNumber(IWMStreamConfig* This, WORD* number) {
  *number = CONFIG_OF(This, config)->audio ? AudioStreamNumber() : VideoStreamNumber();
  return S_OK;
}
static IWMStreamConfigVtbl kCfgVtbl = {
    .QueryInterface = CfgQuery,
    .AddRef = CfgAddRef,
    .Release = CfgRelease,
    .GetStreamType = CfgStreamType,
    .GetStreamNumber = CfgStreamNumber,
};

static HRESULT STDMETHODCALLTYPE PropsQuery(IWMMediaProps* This, REFIID riid, void** out) {
  return ConfigQuery(CONFIG_OF(This, props), riid, out);
}
static ULONG STDMETHODCALLTYPE PropsAddRef(IWMMediaProps* This) { return (ULONG)++CONFIG_OF(This, props)->refs; }
static ULONG STDMETHODCALLTYPE PropsRelease(IWMMediaProps* This) { return ConfigRelease(CONFIG_OF(This, props)); }
/* The coded side of the audio stream, taken from the native settings and not from the output ones. */
static HRESULT STDMETHODCALLTYPE PropsMediaType(IWMMediaProps* This, WM_MEDIA_TYPE* type, DWORD* size) {
  if (!CONFIG_OF(This, props)->audio) return AnswerMediaType(type, size, &kTypeVideo, NULL, 0);
  BYTE format[40];
  memset(format, 0, sizeof format);
  uint32_t bytes = g_config.nativeFormatBytes;
  /* Caps the size at the local buffer. Smaller values cut the format short, and 0 reports audio
     with no format block at all. */
  if (bytes > sizeof format) bytes = sizeof format;
  /* The coded stream: WMA version 2's tag. */
  WaveFormat(format, sizeof format, 0x161, g_config.nativeChannels, g_config.nativeRate, 16);
  return AnswerMediaType(type, size, &kTypeAudio, format, bytes);
}
static IWMMediaPropsVtbl kPropsVtbl = {
    .QueryInterface = PropsQuery,
    .AddRef = PropsAddRef,
    .Release = PropsRelease,
    .GetMediaType = PropsMediaType,
};

/* ---- The reader: sync reader, header info and profile in one object ---------------- */
typedef struct Reader {
  /* Each interface has its own table pointer at its own offset, so methods find the reader through
     READER_OF with the matching field name; a wrong name would give a wrong address. */
  IWMSyncReader2 sync;
  IWMHeaderInfo2 header;
  IWMProfile profile;
  LONG refs;
  int open;
  int discreteAsked;   /* both output settings seen */
  int discrete;        /* the output now offers every channel */
  uint32_t next;       /* next sample index */
  uint32_t failed;     /* fetches failed so far */
} Reader;

#define READER_OF(p, field) ((Reader*)((char*)(p) - offsetof(Reader, field)))

static HRESULT ReaderQuery(Reader* r, REFIID riid, void** out) {
  /* Both reader versions get the same pointer, because the newer table begins with the older one's
     methods; the header pair works alike. */
  if (SameGuid(riid, &kIidUnknown) || SameGuid(riid, &kIidSyncReader) || SameGuid(riid, &kIidSyncReader2))
    *out = &r->sync;
  else if (SameGuid(riid, &kIidHeaderInfo) || SameGuid(riid, &kIidHeaderInfo2))
    *out = &r->header;
  else if (SameGuid(riid, &kIidProfile))
    *out = &r->profile;
  else {
    *out = NULL;
    return E_NOINTERFACE;
  }
  /* One count serves the three interfaces, so header and profile pointers keep the whole reader
     alive. */
  ++r->refs;
  return S_OK;
}
static ULONG ReaderRelease(Reader* r) {
  LONG left = --r->refs;
  if (left == 0) {
    /* A reader released without Close still gives up its open file here, so filesOpen does not
       stay raised. */
    if (r->open) --g_log.filesOpen;
    free(r);
    --g_log.liveObjects;
  }
  return (ULONG)left;
}

static HRESULT STDMETHODCALLTYPE SyncQuery(IWMSyncReader2* This, REFIID riid, void** out) {
  return ReaderQuery(READER_OF(This, sync), riid, out);
}
static ULONG STDMETHODCALLTYPE SyncAddRef(IWMSyncReader2* This) { return (ULONG)++READER_OF(This, sync)->refs; }
static ULONG STDMETHODCALLTYPE SyncRelease(IWMSyncReader2* This) { return ReaderRelease(READER_OF(This, sync)); }

static HRESULT STDMETHODCALLTYPE SyncOpen(IWMSyncReader2* This, const WCHAR* name) {
  Reader* r = READER_OF(This, sync);
  if (!name) return E_POINTER;
  /* A second Open needs a Close first; otherwise filesOpen would count one reader twice. */
  if (r->open) return E_UNEXPECTED;
  size_t n = 0;
  /* The name is logged before the checks below, so failed opens show it too. It is cut to 511
     characters and a terminator. */
  for (; name[n] && n + 1 < 512; ++n) g_log.openedName[n] = name[n];
  g_log.openedName[n] = 0;
  /* A configured error wins before the file is touched, so the name need not exist. */
  if (g_config.openError) return g_config.openError;
  /* Like the real runtime, nothing but an ASF file is opened. */
  static const BYTE asf[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  BYTE head[16];
  DWORD got = 0;
  HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  /* The same file-not-found code answers whatever reason the file could not be opened for. */
  if (file == INVALID_HANDLE_VALUE) return (HRESULT)0x80070002;
  BOOL read = ReadFile(file, head, sizeof head, &got, NULL);
  /* The handle is not kept: from here on, being open is only the flag and the log's count. */
  CloseHandle(file);
  /* A file shorter than 16 bytes fails through got, before the partly filled head is compared. */
  if (!read || got != sizeof head || memcmp(head, asf, sizeof head) != 0) return (HRESULT)0xC00D0BB8;
  r->open = 1;
  /* Each successful Open starts over at sample 0, without discrete output and with the configured
     failures due again. */
  r->discreteAsked = r->discrete = 0;
  r->next = 0;
  r->failed = 0;
  ++g_log.filesOpen;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE SyncClose(IWMSyncReader2* This) {
  Reader* r = READER_OF(This, sync);
  if (!r->open) return E_UNEXPECTED;
  r->open = 0;
  --g_log.filesOpen;
  return S_OK;
}
/* Moves to the sample that holds the start time, given in units of 100 ns; the duration is not
   used. With 16-bit stereo at 44100 Hz and 8192-byte samples, a start of 10000000 is frame 44100,
   and 44100 / 2048 gives sample 21, which begins earlier, at frame 43008. */
static HRESULT STDMETHODCALLTYPE SyncSetRange(IWMSyncReader2* This, QWORD start, LONGLONG duration) {
  Reader* r = READER_OF(This, sync);
  if (!r->open) return E_UNEXPECTED;
  ++g_log.rangeCalls;
  g_log.rangeStart = start;
  uint32_t frameBytes = (uint32_t)g_config.channels * (g_config.bitsPerSample / 8);
  /* A zero frame size, sample size or rate leads to sample 0 instead of a division by zero. */
  uint32_t framesPerSample = frameBytes ? g_config.sampleBytes / frameBytes : 0;
  uint64_t frame = g_config.sampleRate ? start * g_config.sampleRate / 10000000u : 0;
  r->next = framesPerSample ? (uint32_t)(frame / framesPerSample) : 0;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE SyncNextSample(IWMSyncReader2* This, WORD stream, INSSBuffer** sample, QWORD* time,
                                                QWORD* duration, DWORD* flags, DWORD* output, WORD* streamOut) {
  Reader* r = READER_OF(This, sync);
  /* Counted before the checks, so failed fetches and the one that meets the end are included. */
  ++g_log.fetches;
  if (!sample) return E_POINTER;
  *sample = NULL;
  if (!r->open) return E_UNEXPECTED;
  /* Fails the first failingFetches calls after Open, or all of them with alwaysFail. The position
     does not move, so a caller that retries loses no audio. */
  if (g_config.alwaysFail || r->failed < g_config.failingFetches) {
    ++r->failed;
    return E_FAIL;
  }
  if (r->next >= g_config.sampleCount) return NO_MORE_SAMPLES;
  const uint32_t index = r->next++;
  Sample* s = calloc(1, sizeof *s);
  if (!s) return E_OUTOFMEMORY;
  /* One chosen index can have a different length from the rest. */
  s->length = index == g_config.longSample ? g_config.longSampleBytes : g_config.sampleBytes;
  /* Asks for at least one byte, because malloc(0) may return null and would look like running out
     of memory. */
  s->bytes = malloc(s->length ? s->length : 1);
  if (!s->bytes) {
    free(s);
    return E_OUTOFMEMORY;
  }
  /* Positions count in nominal sample sizes, so an odd-sized sample does not shift those after it:
     with 4096-byte samples, index 3 starts at byte 12288. */
  const uint64_t base = (uint64_t)index * g_config.sampleBytes;
  for (DWORD i = 0; i < s->length; ++i) s->bytes[i] = FakeWmvByte(base + i);
  s->iface.lpVtbl = &kSampleVtbl;
  s->refs = 1;
  ++g_log.liveObjects;
  *sample = &s->iface;
  /* The remaining results are optional for the caller, and times and flags are reported as 0. */
  if (time) *time = 0;
  if (duration) *duration = 0;
  if (flags) *flags = 0;
  if (output) *output = AudioOutputNumber();
  if (streamOut) *streamOut = AudioStreamNumber();
  (void)stream;
  return S_OK;
}
/* Entries before an unknown number stay recorded even though the call then fails. */
static HRESULT STDMETHODCALLTYPE SyncStreamsSelected(IWMSyncReader2* This, WORD count, WORD* numbers,
                                                     WMT_STREAM_SELECTION* selections) {
  for (WORD i = 0; i < count; ++i) {
    if (numbers[i] == AudioStreamNumber()) g_log.audioSelection = selections[i];
    else if (g_config.videoFirst && numbers[i] == VideoStreamNumber()) g_log.videoSelection = selections[i];
    else return E_INVALIDARG;
  }
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE SyncReadStreamSamples(IWMSyncReader2* This, WORD number, BOOL compressed) {
  /* Video is a known stream only with videoFirst; otherwise its number is refused unless it equals
     the audio one. */
  if (number == AudioStreamNumber()) g_log.audioCompressed = compressed;
  else if (g_config.videoFirst && number == VideoStreamNumber()) g_log.videoCompressed = compressed;
  else return E_INVALIDARG;
  return S_OK;
}
/* An exact, case-sensitive match. A shorter wide name stops at its terminator, and the final test
   rejects a longer one. */
static int SameName(LPCWSTR wide, const char* ascii) {
  size_t i = 0;
  for (; ascii[i]; ++i)
    if (wide[i] != (WCHAR)(unsigned char)ascii[i]) return 0;
  return wide[i] == 0;
}
static HRESULT STDMETHODCALLTYPE SyncSetOutputSetting(IWMSyncReader2* This, DWORD output, LPCWSTR name,
                                                      WMT_ATTR_DATATYPE type, const BYTE* value, WORD length) {
  Reader* r = READER_OF(This, sync);
  if (output != AudioOutputNumber() || !value) return E_INVALIDARG;
  /* Stays 0 for other lengths, which both settings below reject anyway. */
  DWORD v = 0;
  if (length == 4) memcpy(&v, value, 4);
  if (SameName(name, "EnableDiscreteOutput")) {
    if (type != WMT_TYPE_BOOL || length != 4) return E_INVALIDARG;
    g_log.discreteOn = v;
  } else if (SameName(name, "SpeakerConfig")) {
    if (type != WMT_TYPE_DWORD || length != 4) return E_INVALIDARG;
    g_log.speakerConfig = v;
    /* Order matters: EnableDiscreteOutput has to be on before SpeakerConfig arrives. In the
       reverse order this stays 0 and a folding stream keeps offering stereo. */
    r->discreteAsked = g_log.discreteOn != 0;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}
/* A folding six-channel stream offers 2 channels until the discrete output takes effect, then 6;
   other streams offer their real count throughout. */
static uint16_t OfferedChannels(const Reader* r) {
  return g_config.foldsToStereo && !r->discrete ? 2 : g_config.channels;
}
static HRESULT STDMETHODCALLTYPE SyncOutputCount(IWMSyncReader2* This, DWORD* count) {
  *count = OutputCount();
  return S_OK;
}
/* Shows the output as it stands now, so after a switch to discrete output the caller must ask
   again to see the new channel count. */
static HRESULT STDMETHODCALLTYPE SyncOutputProps(IWMSyncReader2* This, DWORD output, IWMOutputMediaProps** out) {
  Reader* r = READER_OF(This, sync);
  if (!r->open || output >= OutputCount()) return E_INVALIDARG;
  OutputProps* p = NewOutputProps(output == AudioOutputNumber(), OfferedChannels(r));
  if (!p) return E_OUTOFMEMORY;
  *out = &p->iface;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE SyncSetOutputProps(IWMSyncReader2* This, DWORD output, IWMOutputMediaProps* props) {
  Reader* r = READER_OF(This, sync);
  /* Counted before the arguments are checked, so refused calls are in the log as well. */
  ++g_log.setOutputProps;
  if (!props || output != AudioOutputNumber()) return E_INVALIDARG;
  /* The step that makes the request take effect: settings first, then this call. The contents of
     props are not looked at. */
  if (r->discreteAsked) r->discrete = 1;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE SyncOutputFormat(IWMSyncReader2* This, DWORD output, DWORD index,
                                                  IWMOutputMediaProps** out) {
  Reader* r = READER_OF(This, sync);
  /* Just one format is offered, at index 0, so a caller counting upwards ends at index 1. */
  if (output != AudioOutputNumber() || index != 0) return E_INVALIDARG;
  /* With discrete output asked for, the first offered format carries every channel. */
  OutputProps* p = NewOutputProps(1, r->discreteAsked ? g_config.channels : OfferedChannels(r));
  if (!p) return E_OUTOFMEMORY;
  *out = &p->iface;
  return S_OK;
}
/* The maximum comes straight from the configuration and is not derived from the lengths that the
   fetches deliver. */
static HRESULT STDMETHODCALLTYPE SyncMaxOutputSampleSize(IWMSyncReader2* This, DWORD output, DWORD* max) {
  if (output != AudioOutputNumber()) return E_INVALIDARG;
  if (g_config.maxSizeError) return g_config.maxSizeError;
  *max = g_config.maxSampleBytes;
  return S_OK;
}
static IWMSyncReader2Vtbl kSyncVtbl = {
    .QueryInterface = SyncQuery,
    .AddRef = SyncAddRef,
    .Release = SyncRelease,
    .Open = SyncOpen,
    .Close = SyncClose,
    .SetRange = SyncSetRange,
    .GetNextSample = SyncNextSample,
    .SetStreamsSelected = SyncStreamsSelected,
    .SetReadStreamSamples = SyncReadStreamSamples,
    .SetOutputSetting = SyncSetOutputSetting,
    .GetOutputCount = SyncOutputCount,
    .GetOutputProps = SyncOutputProps,
    .SetOutputProps = SyncSetOutputProps,
    .GetOutputFormat = SyncOutputFormat,
    .GetMaxOutputSampleSize = SyncMaxOutputSampleSize,
};

static HRESULT STDMETHODCALLTYPE HeaderQuery(IWMHeaderInfo2* This, REFIID riid, void** out) {
  return ReaderQuery(READER_OF(This, header), riid, out);
}
static ULONG STDMETHODCALLTYPE HeaderAddRef(IWMHeaderInfo2* This) { return (ULONG)++READER_OF(This, header)->refs; }
static ULONG STDMETHODCALLTYPE HeaderRelease(IWMHeaderInfo2* This) { return ReaderRelease(READER_OF(This, header)); }
static HRESULT STDMETHODCALLTYPE HeaderAttribute(IWMHeaderInfo2* This, WORD* stream, LPCWSTR name,
                                                 WMT_ATTR_DATATYPE* type, BYTE* value, WORD* length) {
  if (!READER_OF(This, header)->open) return E_UNEXPECTED;
  /* Only stream 0, the file as a whole, has attributes here. */
  if (!stream || *stream != 0 || !name || !type || !length) return E_INVALIDARG;
  /* Bounded by the array as well as by the configured count; with duplicate names the first entry
     wins. */
  for (uint32_t i = 0; i < g_config.attrCount && i < FAKE_WMV_MAX_ATTRS; ++i) {
    const FakeWmvAttr* a = &g_config.attrs[i];
    if (!SameName(name, a->name)) continue;
    if (a->error) return a->error;
    *type = (WMT_ATTR_DATATYPE)a->type;
    /* A null value asks for type and length alone. A buffer that is too small gets the needed
       length back with the error. */
    if (value) {
      if (*length < a->length) {
        *length = (WORD)a->length;
        return BUFFER_TOO_SMALL;
      }
      memcpy(value, a->value, a->length);
    }
    *length = (WORD)a->length;
    return S_OK;
  }
  return NOT_FOUND;
}
/* Reports the configured count as it is, even if HeaderCodecInfo refuses the indexes beyond its
   array. */
static HRESULT STDMETHODCALLTYPE HeaderCodecCount(IWMHeaderInfo2* This, DWORD* count) {
  *count = g_config.codecCount;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE HeaderCodecInfo(IWMHeaderInfo2* This, DWORD index, WORD* nameUnits, WCHAR* name,
                                                 WORD* descriptionUnits, WCHAR* description,
                                                 WMT_CODEC_INFO_TYPE* type, WORD* infoBytes, BYTE* info) {
  if (index >= g_config.codecCount || index >= FAKE_WMV_MAX_CODECS) return E_INVALIDARG;
  if (!nameUnits || !descriptionUnits || !type || !infoBytes) return E_POINTER;
  const FakeWmvCodec* c = &g_config.codecs[index];
  /* Lengths are in characters and include the terminator, so "WMA" counts as 4. */
  WORD units = 0;
  while (c->name[units]) ++units;
  ++units; /* with its terminator */
  /* With null buffers the call only reports lengths, so a caller can allocate and ask again. */
  if (name) {
    if (*nameUnits < units) return BUFFER_TOO_SMALL;
    memcpy(name, c->name, units * sizeof(WCHAR));
  }
  if (description) {
    /* The description is always empty, which still needs room for its terminator. */
    if (*descriptionUnits < 1) return BUFFER_TOO_SMALL;
    description[0] = 0;
  }
  *nameUnits = units;
  *descriptionUnits = 1;
  *infoBytes = 0;
  *type = (WMT_CODEC_INFO_TYPE)c->type;
  (void)info;
  return S_OK;
}
static IWMHeaderInfo2Vtbl kHeaderVtbl = {
    .QueryInterface = HeaderQuery,
    .AddRef = HeaderAddRef,
    .Release = HeaderRelease,
    .GetAttributeByName = HeaderAttribute,
    .GetCodecInfoCount = HeaderCodecCount,
    .GetCodecInfo = HeaderCodecInfo,
};

static HRESULT STDMETHODCALLTYPE ProfileQuery(IWMProfile* This, REFIID riid, void** out) {
  return ReaderQuery(READER_OF(This, profile), riid, out);
}
static ULONG STDMETHODCALLTYPE ProfileAddRef(IWMProfile* This) { return (ULONG)++READER_OF(This, profile)->refs; }
static ULONG STDMETHODCALLTYPE ProfileRelease(IWMProfile* This) { return ReaderRelease(READER_OF(This, profile)); }
static HRESULT STDMETHODCALLTYPE ProfileStreamCount(IWMProfile* This, DWORD* count) {
  if (!READER_OF(This, profile)->open) return E_UNEXPECTED;
  *count = g_config.videoFirst ? 2 : 1;
  return S_OK;
}
/* Each call makes a new object owned by the caller. It holds no reference to the reader and may
   outlive it. */
static HRESULT STDMETHODCALLTYPE ProfileStream(IWMProfile* This, DWORD index, IWMStreamConfig** out) {
  if (index >= (g_config.videoFirst ? 2u : 1u)) return E_INVALIDARG;
  StreamConfig* c = calloc(1, sizeof *c);
  if (!c) return E_OUTOFMEMORY;
  c->config.lpVtbl = &kCfgVtbl;
  c->props.lpVtbl = &kPropsVtbl;
  c->refs = 1;
  /* With video first, index 0 is video and index 1 audio; otherwise index 0 is the audio. */
  c->audio = !(g_config.videoFirst && index == 0);
  ++g_log.liveObjects;
  *out = &c->config;
  return S_OK;
}
static IWMProfileVtbl kProfileVtbl = {
    .QueryInterface = ProfileQuery,
    .AddRef = ProfileAddRef,
    .Release = ProfileRelease,
    .GetStreamCount = ProfileStreamCount,
    .GetStream = ProfileStream,
};

/* ---- Entry points ------------------------------------------------------------------ */
EXPORT HRESULT WINAPI WMCreateSyncReader(IUnknown* certificate, DWORD rights, IWMSyncReader** out) {
  if (!out) return E_POINTER;
  *out = NULL;
  /* Accepts only a null certificate and no rights. */
  if (certificate || rights) return E_INVALIDARG;
  /* Zeroed, so the reader starts closed, and fetching or reading attributes fails until Open
     succeeds. */
  Reader* r = calloc(1, sizeof *r);
  if (!r) return E_OUTOFMEMORY;
  r->sync.lpVtbl = &kSyncVtbl;
  r->header.lpVtbl = &kHeaderVtbl;
  r->profile.lpVtbl = &kProfileVtbl;
  r->refs = 1;
  ++g_log.liveObjects;
  *out = (IWMSyncReader*)&r->sync;
  return S_OK;
}

/* Present so that a lookup of the name succeeds, but it makes nothing: the result is cleared and
   the call reports that it is not implemented. */
EXPORT HRESULT WINAPI WMCreateWriter(IUnknown* certificate, IWMWriter** out) {
  if (out) *out = NULL;
  return E_NOTIMPL;
}

#ifndef FAKE_WMV_PARTIAL
/* Left out when FAKE_WMV_PARTIAL is defined, so looking it up fails there; otherwise it answers
   like the writer call above. */
EXPORT HRESULT WINAPI WMCreateProfileManager(IWMProfileManager** out) {
  if (out) *out = NULL;
  return E_NOTIMPL;
}
#endif
