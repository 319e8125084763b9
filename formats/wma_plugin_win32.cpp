// The WMA plug-in over the Windows Media Format runtime: wmvcore.dll, loaded at attach
// time, driven through its synchronous reader.
#include <windows.h>
#include <wmsdkidl.h>

#include <cstdlib>
#include <cstring>

#include "formats/wma_plugin.h"

namespace vsa {

// Puts the Windows Media synchronous reader behind the host's decoder calls. Attaching loads the
// runtime and has to come first, because CreateReader works through the function pointer it
// stores. WmaOpen then creates a reader, opens the file by name, finds its streams, settles the
// output format, reads the tags and selects the streams; WmaDecode pulls samples through
// FetchSample, and WmaSeek moves the read range. Every open instance owns its own reader, while
// file tag queries share g_tagReader, which is opened and closed again for each query.
struct WmaReader {
  IWMSyncReader2* syncReader;  // owned reference
  IWMHeaderInfo* headerInfo;   // owned reference
  uint16_t audioStream;        // 0 when the profile has none
  uint16_t videoStream;        // 0 when the profile has none
  uint32_t audioOutput;        // reader output that carries the audio
  uint32_t seekable;           // the file's "Seekable" attribute
  uint32_t wantDiscrete;       // discrete multichannel output still to be asked for
  WmaWaveFormat native;        // the audio stream's own format (channels and rate used)
};

namespace {

// Calling the factory through a looked-up pointer means the program can start on systems that lack
// the DLL.
typedef HRESULT(WINAPI* CreateSyncReaderFn)(IUnknown*, DWORD, IWMSyncReader**);

const HRESULT kNotFound = static_cast<HRESULT>(0xC00D07F0);   // attribute not present
const HRESULT kNoMoreSamples = static_cast<HRESULT>(0xC00D0BCF);

const GUID kIidSyncReader2 = {0xfaed3d21, 0x1b6b, 0x4af7, {0x8c, 0xb6, 0x3e, 0x18, 0x9b, 0xbc, 0x18, 0x7b}};
const GUID kIidHeaderInfo = {0x96406bda, 0x2b2b, 0x11d3, {0xb3, 0x6b, 0x00, 0xc0, 0x4f, 0x61, 0x08, 0xff}};
const GUID kIidProfile = {0x96406bdb, 0x2b2b, 0x11d3, {0xb3, 0x6b, 0x00, 0xc0, 0x4f, 0x61, 0x08, 0xff}};
const GUID kIidMediaProps = {0x96406bce, 0x2b2b, 0x11d3, {0xb3, 0x6b, 0x00, 0xc0, 0x4f, 0x61, 0x08, 0xff}};
const GUID kIidHeaderInfo2 = {0x15cf9781, 0x454e, 0x482e, {0xb3, 0x93, 0x85, 0xfa, 0xe4, 0x87, 0xa8, 0x10}};
const GUID kTypeAudio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kTypeVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Both fields are filled together once the export checks have passed and zeroed together by
// WmaUseRuntime, so a non-null module implies a callable factory.
struct Runtime {
  HMODULE module;  // kept once loaded
  CreateSyncReaderFn createSyncReader;
};
Runtime g_runtime;
const char* g_runtimeName = "wmvcore.dll";
WmaReader* g_tagReader;  // PM_FILETAGS opens its files on this one
StreamOps g_hostStream;  // the host's file service (this plug-in reads through the runtime)

// Accepts null and clears the caller's pointer, so cleanup code can run over interfaces that were
// never obtained.
template <typename T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

int LoadRuntime() {
  if (g_runtime.module) return 1;
  HMODULE module = LoadLibraryA(g_runtimeName);
  if (!module) return 0;
  FARPROC create = GetProcAddress(module, "WMCreateSyncReader");
  // The other two are never called; a module without them is not the runtime we know.
  if (!create || !GetProcAddress(module, "WMCreateWriter") || !GetProcAddress(module, "WMCreateProfileManager")) {
    // The globals are still untouched here, so a later attach starts again from the load.
    FreeLibrary(module);
    return 0;
  }
  g_runtime.module = module;
  // The step through void* avoids compiler warnings about casting between unrelated function
  // types.
  g_runtime.createSyncReader = reinterpret_cast<CreateSyncReaderFn>(reinterpret_cast<void*>(create));
  return 1;
}

// A media type as the runtime fills it: the record, then its format block, in one buffer.
// Returns the buffer (free it) or null; the format block is checked to lie inside it.
WM_MEDIA_TYPE* GetMediaType(IWMMediaProps* props) {
  DWORD size = 0;
  // The call without a buffer reports the size needed. Anything smaller than the record is
  // refused, since the fields read below would lie outside the allocation.
  if (FAILED(props->GetMediaType(nullptr, &size)) || size < sizeof(WM_MEDIA_TYPE)) return nullptr;
  WM_MEDIA_TYPE* type = static_cast<WM_MEDIA_TYPE*>(calloc(1, size));
  if (!type) return nullptr;
  DWORD filled = size;
  if (FAILED(props->GetMediaType(type, &filled)) || filled > size) {
    free(type);
    return nullptr;
  }
  const uint8_t* begin = reinterpret_cast<const uint8_t*>(type);
  const uint8_t* format = type->pbFormat;
  // The block's start is checked before the subtraction, so the remaining space cannot come out
  // negative. In a 120-byte buffer with the block at offset 100, 20 bytes remain: a cbFormat of 18
  // passes and 22 is refused.
  if (type->cbFormat && (!format || format < begin || format > begin + size || type->cbFormat > size ||
                         static_cast<size_t>(begin + size - format) < type->cbFormat)) {
    free(type);
    return nullptr;
  }
  if (!format) type->cbFormat = 0;
  return type;
}

// Attribute value of the whole file: S_OK with the value (free it), S_OK with none when
// the attribute is absent, or the runtime's error.
struct Attribute {
  WMT_ATTR_DATATYPE type;
  uint8_t* value;
  // Bytes of value in use, never more than were allocated.
  WORD length;
};
HRESULT QueryAttribute(WmaReader* reader, const wchar_t* name, Attribute* out) {
  // Clearing the result first lets callers free a.value on every path, including after an error.
  memset(out, 0, sizeof *out);
  WORD stream = 0;
  WORD length = 0;
  WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
  HRESULT hr = reader->headerInfo->GetAttributeByName(&stream, name, &type, nullptr, &length);
  if (hr == kNotFound) return S_OK;
  if (FAILED(hr)) return hr;
  // At least one byte is allocated, so an empty attribute still gets a non-null value and is not
  // taken for an absent one or for exhausted memory.
  uint8_t* value = static_cast<uint8_t*>(calloc(1, length ? length : 1));
  if (!value) return E_OUTOFMEMORY;
  WORD filled = length;
  // The stream number is passed by address and the first call may have written to it, so it is set
  // back to 0 for the whole file.
  stream = 0;
  hr = reader->headerInfo->GetAttributeByName(&stream, name, &type, value, &filled);
  if (hr == kNotFound) {
    free(value);
    return S_OK;
  }
  if (FAILED(hr)) {
    free(value);
    return hr;
  }
  out->type = type;
  out->value = value;
  // The smaller of the two lengths is kept, so a reader of the value stays inside the allocation
  // even if the second call reports more.
  out->length = filled < length ? filled : length;
  return S_OK;
}

// UTF-16 into a field of WMA_TEXT_BYTES in the ANSI code page: the longest leading part
// whose conversion fits with its NUL, so a double-byte character is never cut in half.
void StoreText(char* field, const wchar_t* units, size_t count) {
  field[0] = 0;
  if (count == 0) return;
  auto bytesFor = [units](size_t n) {
    // With no output buffer the conversion returns the byte count it needs. Zero units are
    // answered here because the API treats an input length of 0 as an error.
    return n == 0 ? 0 : WideCharToMultiByte(CP_ACP, 0, units, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  };
  // The conversion takes its length as an int, so larger counts are cut to the int maximum.
  if (count > 0x7FFFFFFF) count = 0x7FFFFFFF;
  const int limit = static_cast<int>(WMA_TEXT_BYTES - 1);
  size_t take = count;
  if (bytesFor(take) > limit) {
    // The converted length grows with the units taken: find the largest that fits.
    size_t lo = 0, hi = count;
    while (lo < hi) {
      // The midpoint rounds up so that the search ends: with lo 3 and hi 4 it tests 4, and either
      // outcome closes the range. Rounding down would test 3 and leave lo at 3 forever.
      size_t mid = lo + (hi - lo + 1) / 2;
      if (bytesFor(mid) <= limit) lo = mid;
      else hi = mid - 1;
    }
    take = lo;
  }
  // Never end on the first half of a surrogate pair.
  if (take > 0 && take < count && units[take - 1] >= 0xD800 && units[take - 1] < 0xDC00) --take;
  // An explicit length makes the conversion write no NUL. The limit is one less than the field,
  // which leaves room for the terminator stored at field[n].
  int n = take ? WideCharToMultiByte(CP_ACP, 0, units, static_cast<int>(take), field, limit, nullptr, nullptr) : 0;
  if (n < 0 || n > limit) n = 0;
  field[n] = 0;
}

// A string attribute into a text field; empty when absent or not a string.
HRESULT ReadTextAttribute(WmaReader* reader, const wchar_t* name, char* field) {
  field[0] = 0;
  Attribute a;
  HRESULT hr = QueryAttribute(reader, name, &a);
  if (FAILED(hr) || !a.value) return hr;
  // The extra unit keeps the allocation non-empty for values of 0 or 1 byte. A 7-byte value gives
  // room for 3 whole units plus the spare one.
  uint16_t* units = static_cast<uint16_t*>(calloc(a.length / 2 + 1, sizeof(uint16_t)));
  // If this allocation fails, the field stays empty and the call still returns S_OK.
  if (units) {
    size_t n = WmaAttributeUnits(a.type, a.value, a.length, units, a.length / 2);
    StoreText(field, reinterpret_cast<const wchar_t*>(units), n);
    free(units);
  }
  free(a.value);
  return S_OK;
}

// Called whether or not a file is open, so the result of Close is ignored. Clearing seekable keeps
// one file's answer from carrying over to the next.
void CloseFile(WmaReader* reader) {
  reader->syncReader->Close();
  reader->seekable = 0;
}

// Takes null, closes the file before dropping the interfaces, and frees the record. The pointer
// comes by value, so a caller that keeps it must clear its own copy.
void ReleaseReader(WmaReader* reader) {
  if (!reader) return;
  if (reader->syncReader) CloseFile(reader);
  Release(reader->headerInfo);
  Release(reader->syncReader);
  free(reader);
}

// Returns a reader holding both interfaces, or null; the other functions rely on this and use both
// without checking. The caller owns the result and hands it to ReleaseReader.
WmaReader* CreateReader() {
  if (!g_runtime.createSyncReader) return nullptr;
  IWMSyncReader* made = nullptr;
  if (FAILED(g_runtime.createSyncReader(nullptr, 0, &made)) || !made) return nullptr;
  WmaReader* reader = static_cast<WmaReader*>(calloc(1, sizeof(WmaReader)));
  if (reader) {
    void* sync = nullptr;
    void* header = nullptr;
    if (SUCCEEDED(made->QueryInterface(kIidSyncReader2, &sync))) reader->syncReader = static_cast<IWMSyncReader2*>(sync);
    if (SUCCEEDED(made->QueryInterface(kIidHeaderInfo, &header))) reader->headerInfo = static_cast<IWMHeaderInfo*>(header);
  }
  // QueryInterface added a reference for each interface obtained, so the original one can go here
  // whatever the outcome.
  made->Release();
  if (reader && (!reader->syncReader || !reader->headerInfo)) {
    Release(reader->headerInfo);
    Release(reader->syncReader);
    free(reader);
    reader = nullptr;
  }
  return reader;
}

// The profile: which stream is audio (with its own format) and which is video.
HRESULT WalkProfile(WmaReader* reader) {
  void* p = nullptr;
  HRESULT hr = reader->syncReader->QueryInterface(kIidProfile, &p);
  if (FAILED(hr)) return hr;
  IWMProfile* profile = static_cast<IWMProfile*>(p);
  DWORD count = 0;
  hr = profile->GetStreamCount(&count);
  for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
    IWMStreamConfig* config = nullptr;
    hr = profile->GetStream(i, &config);
    if (FAILED(hr) || !config) {
      // Success without an object is turned into an error, so that the open fails instead of
      // carrying on with a partly read profile.
      if (SUCCEEDED(hr)) hr = E_UNEXPECTED;
      break;
    }
    WORD number = 0;
    GUID major;
    hr = config->GetStreamNumber(&number);
    if (SUCCEEDED(hr)) hr = config->GetStreamType(&major);
    if (SUCCEEDED(hr) && IsEqualGUID(major, kTypeAudio)) {
      void* mp = nullptr;
      hr = config->QueryInterface(kIidMediaProps, &mp);
      if (SUCCEEDED(hr)) {
        IWMMediaProps* props = static_cast<IWMMediaProps*>(mp);
        WM_MEDIA_TYPE* type = GetMediaType(props);
        if (type) {
          // Each audio stream overwrites the number, so with several of them the last in the
          // profile is the one kept.
          reader->audioStream = number;
          // A block too short to say channels and rate leaves them unknown (0).
          WmaReadWaveFormat(type->pbFormat, type->cbFormat, &reader->native);
          free(type);
        } else {
          // An audio stream whose media type cannot be read fails the whole walk, and OpenFile
          // then closes the file.
          hr = E_FAIL;
        }
        props->Release();
      }
    } else if (SUCCEEDED(hr) && IsEqualGUID(major, kTypeVideo)) {
      reader->videoStream = number;
    }
    config->Release();
  }
  profile->Release();
  return hr;
}

// Opens a file on a new or used reader, replacing whatever was open. On failure the reader is left
// closed but can be used again.
HRESULT OpenFile(WmaReader* reader, const char* name) {
  if (!name) return E_INVALIDARG;
  CloseFile(reader);
  wchar_t wide[512];
  // The length of -1 includes the terminator, so a name has to fit in 511 units plus its NUL; a
  // longer one makes the conversion return 0 and is refused.
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 512) == 0) return E_INVALIDARG;
  // WalkProfile writes these fields just for the streams it finds, so values from an earlier file
  // must be cleared first.
  reader->audioStream = 0;
  reader->videoStream = 0;
  memset(&reader->native, 0, sizeof reader->native);
  HRESULT hr = reader->syncReader->Open(wide);
  if (FAILED(hr)) return hr;
  hr = WalkProfile(reader);
  if (SUCCEEDED(hr)) {
    Attribute a;
    hr = QueryAttribute(reader, L"Seekable", &a);
    uint32_t seekable = 0;
    // CloseFile has already set seekable to 0, and it changes only if the attribute reads as a
    // boolean.
    if (SUCCEEDED(hr) && WmaAttributeBool(a.type, a.value, a.length, &seekable)) reader->seekable = seekable;
    free(a.value);
  }
  if (FAILED(hr)) CloseFile(reader);
  return hr;
}

// Asks output i for discrete channels; the first failing call ends the request.
void RequestDiscrete(WmaReader* reader, DWORD output) {
  IWMOutputMediaProps* props = nullptr;
  if (FAILED(reader->syncReader->GetOutputProps(output, &props)) || !props) return;
  // The properties were fetched just to see that the output answers, so they are dropped at once.
  props->Release();
  BOOL on = TRUE;
  DWORD speakers = reader->native.channels;
  if (FAILED(reader->syncReader->SetOutputSetting(output, L"EnableDiscreteOutput", WMT_TYPE_BOOL,
                                                  reinterpret_cast<const BYTE*>(&on), sizeof on)))
    return;
  if (FAILED(reader->syncReader->SetOutputSetting(output, L"SpeakerConfig", WMT_TYPE_DWORD,
                                                  reinterpret_cast<const BYTE*>(&speakers), sizeof speakers)))
    return;
  IWMOutputMediaProps* format = nullptr;
  // The format is fetched after both settings are made, then set as the output's own. The result
  // of setting it is not checked, because ChooseOutput reads the format back on its second pass.
  if (FAILED(reader->syncReader->GetOutputFormat(output, 0, &format)) || !format) return;
  reader->syncReader->SetOutputProps(output, format);
  format->Release();
}

// Picks the first audio output and stores its format and largest sample size in the instance. It
// needs an opened reader, since the native channel count decides whether discrete output is
// requested.
HRESULT ChooseOutput(WmaInstance* wma) {
  WmaReader* reader = wma->wmaReader;
  bool sizeUnknown = false;
  // A request for discrete channels can change the format, so the output is read again afterwards.
  // A 6-channel file asks in the first pass and reads the result in the second, where wantDiscrete
  // is already 0; a stereo file leaves after the first.
  for (int pass = 0; pass < 2; ++pass) {
    DWORD count = 0;
    HRESULT hr = reader->syncReader->GetOutputCount(&count);
    if (FAILED(hr)) return hr;
    WM_MEDIA_TYPE* found = nullptr;
    DWORD i = 0;
    for (; i < count && !found; ++i) {
      IWMOutputMediaProps* props = nullptr;
      if (FAILED(reader->syncReader->GetOutputProps(i, &props)) || !props) continue;
      WM_MEDIA_TYPE* type = GetMediaType(props);
      props->Release();
      if (type && IsEqualGUID(type->majortype, kTypeAudio)) found = type;
      else free(type);
    }
    if (!found) return E_UNEXPECTED;
    // The loop still increments i after the match, so a match at output 0 ends with i at 1, and
    // the output is i - 1.
    const DWORD output = i - 1;
    reader->audioOutput = output;
    bool again = false;
    if (reader->wantDiscrete && reader->native.channels >= 3) {
      RequestDiscrete(reader, output);
      reader->wantDiscrete = 0;
      again = true;
    }
    DWORD maxBytes = 0;
    hr = reader->syncReader->GetMaxOutputSampleSize(output, &maxBytes);
    const uint32_t formatBytes = found->cbFormat < WMA_FORMAT_BYTES ? found->cbFormat : WMA_FORMAT_BYTES;
    // Zeroed on each pass, so a shorter second format leaves no bytes of the first behind it.
    memset(wma->outputFormat, 0, sizeof wma->outputFormat);
    // pbFormat points into found, so the copy has to come before the free.
    if (formatBytes) memcpy(wma->outputFormat, found->pbFormat, formatBytes);
    free(found);
    // Wine's reader does not implement the size query: one second of output stands in
    // for it (decoded samples are a few hundredths of a second), see below.
    sizeUnknown = hr == E_NOTIMPL;
    if (FAILED(hr) && !sizeUnknown) return hr;
    wma->maxSampleBytes = sizeUnknown ? 0 : maxBytes;
    wma->outputFormatBytes = formatBytes;
    if (!again) break;
  }
  WmaWaveFormat format;
  if (!WmaReadWaveFormat(wma->outputFormat, wma->outputFormatBytes, &format) || !WmaAcceptOutput(format, wma))
    return E_FAIL;
  // Worked out from the instance, so it has to wait until WmaAcceptOutput has taken the format.
  if (sizeUnknown) wma->maxSampleBytes = WmaOneSecondBytes(*wma);
  return S_OK;
}

// Needs an open file, as the duration is set with the native sample rate. Items that cannot be
// read leave their fields zero or empty; the result is that of the last query, Description, where
// an absent attribute counts as success.
HRESULT ReadInfo(WmaReader* reader, WmaInfo* info) {
  memset(info, 0, sizeof *info);
  Attribute a;
  uint64_t duration = 0;
  if (SUCCEEDED(QueryAttribute(reader, L"Duration", &a)) && WmaAttributeQword(a.type, a.value, a.length, &duration))
    WmaSetDuration(duration, reader->native.sampleRate, info);
  free(a.value);
  uint32_t bitRate = 0;
  if (SUCCEEDED(QueryAttribute(reader, L"CurrentBitrate", &a)) && WmaAttributeDword(a.type, a.value, a.length, &bitRate))
    info->bitRate = bitRate;
  free(a.value);

  void* p = nullptr;
  if (SUCCEEDED(reader->syncReader->QueryInterface(kIidHeaderInfo2, &p)) && p) {
    IWMHeaderInfo2* header = static_cast<IWMHeaderInfo2*>(p);
    DWORD count = 0;
    if (FAILED(header->GetCodecInfoCount(&count))) count = 0;
    for (DWORD i = 0; i < count; ++i) {
      WORD nameUnits = 0, descriptionUnits = 0, infoBytes = 0;
      WMT_CODEC_INFO_TYPE type = WMT_CODECINFO_UNKNOWN;
      // This first call passes no buffers and just learns the entry's type and lengths.
      if (FAILED(header->GetCodecInfo(i, &nameUnits, nullptr, &descriptionUnits, nullptr, &type, &infoBytes, nullptr)))
        break;
      if (type != WMT_CODECINFO_AUDIO) continue;
      // One extra element per buffer keeps each allocation non-empty when the reported length is
      // 0.
      wchar_t* name = static_cast<wchar_t*>(calloc(nameUnits + 1u, sizeof(wchar_t)));
      wchar_t* description = static_cast<wchar_t*>(calloc(descriptionUnits + 1u, sizeof(wchar_t)));
      BYTE* codecInfo = static_cast<BYTE*>(calloc(infoBytes + 1u, 1));
      WORD gotName = nameUnits;
      if (name && description && codecInfo &&
          SUCCEEDED(header->GetCodecInfo(i, &gotName, name, &descriptionUnits, description, &type, &infoBytes,
                                         codecInfo))) {
        // The name is the runtime's, its terminator included in its length; stop at it.
        size_t n = 0;
        while (n < nameUnits && n < gotName && name[n]) ++n;
        StoreText(info->codecName, name, n);
      }
      free(name);
      free(description);
      free(codecInfo);
      // Just the first audio entry is used, even if its name could not be read.
      break;
    }
    header->Release();
  }

  ReadTextAttribute(reader, L"Title", info->title);
  ReadTextAttribute(reader, L"Author", info->author);
  ReadTextAttribute(reader, L"WM/AlbumTitle", info->album);
  return ReadTextAttribute(reader, L"Description", info->description);
}

// Turns the audio stream on and the video stream off, then sets the range to the whole file. A
// stream number of 0 means there is no such stream, and its step is skipped.
HRESULT SelectStreams(WmaReader* reader) {
  HRESULT hr = S_OK;
  if (reader->audioStream) {
    WORD number = reader->audioStream;
    WMT_STREAM_SELECTION on = WMT_ON;
    hr = reader->syncReader->SetStreamsSelected(1, &number, &on);
    // FALSE asks for decoded samples instead of the stream's compressed ones.
    if (SUCCEEDED(hr)) hr = reader->syncReader->SetReadStreamSamples(number, FALSE);
  }
  if (SUCCEEDED(hr) && reader->videoStream) {
    WORD number = reader->videoStream;
    WMT_STREAM_SELECTION off = WMT_OFF;
    hr = reader->syncReader->SetStreamsSelected(1, &number, &off);
    if (SUCCEEDED(hr)) hr = reader->syncReader->SetReadStreamSamples(number, FALSE);
  }
  // Start 0 with duration 0 means from the beginning to the end of the file.
  if (SUCCEEDED(hr)) hr = reader->syncReader->SetRange(0, 0);
  return hr;
}

// Also cleans up after a failed WmaOpen, when the reader may still be null; ReleaseReader accepts
// that.
void WmaClose(intptr_t instance) {
  WmaInstance* wma = reinterpret_cast<WmaInstance*>(instance);
  if (!wma) return;
  ReleaseReader(wma->wmaReader);
  free(wma);
}

// Returns 1 and stores the instance, or returns 0 with the caller's handle set to 0. The handle is
// written last, so a half-built instance is never seen outside.
int32_t WmaOpen(intptr_t instanceOut, intptr_t requestWord) {
  const OpenRequest* request = reinterpret_cast<const OpenRequest*>(requestWord);
  if (!instanceOut || !request) return 0;
  *reinterpret_cast<intptr_t*>(instanceOut) = 0;
  // The reader is opened by file name, so stream requests are turned down before anything is
  // allocated.
  if (request->state == REQUEST_STREAM) return 0;
  WmaInstance* wma = static_cast<WmaInstance*>(calloc(1, sizeof(WmaInstance)));
  if (!wma) return 0;
  wma->extensible = 0;
  wma->channelMask = WMA_MASK_STEREO;
  wma->wmaReader = CreateReader();
  bool ok = wma->wmaReader && SUCCEEDED(OpenFile(wma->wmaReader, TextOf(request->name)));
  if (ok) {
    wma->wmaReader->wantDiscrete = 1;
    // The order matters: the format is settled first, and the streams are selected last, which
    // also puts the read position at the start.
    ok = SUCCEEDED(ChooseOutput(wma)) && SUCCEEDED(ReadInfo(wma->wmaReader, &wma->info)) &&
         SUCCEEDED(SelectStreams(wma->wmaReader));
  }
  if (ok) {
    wma->samplesPerDecode = WmaSamplesPerDecode(wma->maxSampleBytes);
    // The block holds a full decode of the largest samples: with 8192 bytes per sample and 4
    // samples per decode it is 32768 bytes.
    wma->blockBytes = wma->maxSampleBytes * wma->samplesPerDecode;
    ok = wma->samplesPerDecode != 0;
  }
  if (!ok) {
    WmaClose(reinterpret_cast<intptr_t>(wma));
    return 0;
  }
  *reinterpret_cast<intptr_t*>(instanceOut) = reinterpret_cast<intptr_t>(wma);
  return 1;
}

// Callback for WmaCollect, with the WmaReader as context. It copies at most room bytes: a
// 5000-byte sample with room for 4096 delivers 4096 and returns WMA_FETCH_TOO_LONG.
WmaFetchResult FetchSample(void* context, uint8_t* dest, uint32_t room, uint32_t* bytesOut) {
  WmaReader* reader = static_cast<WmaReader*>(context);
  *bytesOut = 0;
  INSSBuffer* sample = nullptr;
  QWORD time = 0, duration = 0;
  DWORD flags = 0, output = 0;
  WORD stream = 0;
  // Stream number 0 takes the next sample from whichever stream is selected, which is why
  // SelectStreams must have run.
  HRESULT hr = reader->syncReader->GetNextSample(0, &sample, &time, &duration, &flags, &output, &stream);
  if (hr == kNoMoreSamples) return WMA_FETCH_END;
  if (FAILED(hr) || !sample) {
    if (sample) sample->Release();
    return WMA_FETCH_FAILED;
  }
  BYTE* bytes = nullptr;
  DWORD length = 0;
  WmaFetchResult result = WMA_FETCH_FAILED;
  // A sample of length 0 may come without a pointer and still counts as a sample, with 0 bytes
  // copied.
  if (SUCCEEDED(sample->GetBufferAndLength(&bytes, &length)) && (bytes || length == 0)) {
    const uint32_t copy = length < room ? length : room;
    if (copy) memcpy(dest, bytes, copy);
    *bytesOut = copy;
    result = length <= room ? WMA_FETCH_SAMPLE : WMA_FETCH_TOO_LONG;
  }
  // The bytes belong to the sample, so it is released after the copy.
  sample->Release();
  return result;
}

void PauseMs(uint32_t ms) { Sleep(ms); }

int32_t WmaDecode(intptr_t instance, intptr_t buffer, intptr_t bytesOut) {
  WmaInstance* wma = reinterpret_cast<WmaInstance*>(instance);
  uint32_t* out = reinterpret_cast<uint32_t*>(bytesOut);
  // The count is zeroed before the other checks, so a refused call still reports 0 bytes.
  if (out) *out = 0;
  if (!wma || !buffer || !out) return DECODE_END;
  // Bytes of one sample across all channels: 16-bit stereo gives 2 * 2 = 4.
  const uint32_t frameBytes = static_cast<uint32_t>(wma->bitsPerSample / 8) * wma->channels;
  return WmaCollect(FetchSample, wma->wmaReader, PauseMs, reinterpret_cast<uint8_t*>(buffer), wma->blockBytes,
                    wma->samplesPerDecode, frameBytes, out);
}

// Returns the requested position whether or not the reader moved. The new range has duration 0, so
// reading continues to the end of the file.
uint64_t WmaSeek(intptr_t instance, uint64_t position) {
  WmaInstance* wma = reinterpret_cast<WmaInstance*>(instance);
  if (!wma) return position;
  WmaReader* reader = wma->wmaReader;
  uint64_t start = 0;
  // A rate of 0 gives no time to go to; a file that cannot seek stays where it is.
  if (reader->seekable && WmaSeekStart(position, reader->native.sampleRate, &start))
    reader->syncReader->SetRange(start, 0);
  return position;
}

// Without the runtime there is no plug-in: the attach fails and the slot stays empty.
int AttachWma(const HostServices*) {
  if (!LoadRuntime()) return 0;
  // A repeated attach replaces the tag reader instead of leaking the earlier one.
  ReleaseReader(g_tagReader);
  // If this yields null the attach still succeeds; PM_FILETAGS then answers 0, and WmaOpen creates
  // readers of its own.
  g_tagReader = CreateReader();
  return 1;
}

// Drops the tag reader but keeps the module loaded, so a later attach finds the runtime ready.
void DetachWma() {
  ReleaseReader(g_tagReader);
  g_tagReader = nullptr;
}

// Declared ahead because the descriptor holds this function's address, while its body passes the
// descriptor to AnswerCommonMessage.
int32_t WmaProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2);

const PluginDescriptor kWmaPlugin = {
    {'d', 'W', 'M', 'A'}, KIND_LIBRARY_DECODER, ATTACH_DECODER, "WMA Wrapper", "wma:wmv:asf",
    {{WmaProc, WmaOpen, WmaClose, WmaSeek, WmaDecode}, {}, {}},
    &g_hostStream, WmaLanguageFlag(), AttachWma, DetachWma,
};

// Common messages are answered first from the descriptor. PM_FILETAGS works on a file name and
// ignores the instance; everything else goes to WmaAnswer.
int32_t WmaProc(intptr_t instance, uint32_t message, intptr_t param1, intptr_t param2) {
  int32_t common = 0;
  if (AnswerCommonMessage(kWmaPlugin, message, param1, param2, &common)) return common;
  switch (message) {
    case PM_FILETAGS: {
      const char* name = reinterpret_cast<const char*>(param1);
      TagRequest* request = reinterpret_cast<TagRequest*>(param2);
      if (!name || !request || !g_tagReader) return 0;
      if (FAILED(OpenFile(g_tagReader, name))) return 0;
      WmaInfo info;
      HRESULT hr = ReadInfo(g_tagReader, &info);
      // Closed before the result is looked at, so the file is let go on success and failure alike.
      CloseFile(g_tagReader);
      if (FAILED(hr)) return 0;
      WmaFillTags(info, request);
      return 1;
    }
    default:
      return WmaAnswer(reinterpret_cast<const WmaInstance*>(instance), message, param1, param2);
  }
}

}  // namespace

PluginProc WmaPlugin() { return WmaProc; }

// Switches to another runtime module, which the next attach loads. The tag reader goes first
// because its code lives in the module being freed; instances still open must be closed beforehand
// for the same reason. The name is stored as a pointer, so the string has to stay valid until it
// is loaded.
void WmaUseRuntime(const char* moduleName) {
  ReleaseReader(g_tagReader);
  g_tagReader = nullptr;
  if (g_runtime.module) FreeLibrary(g_runtime.module);
  memset(&g_runtime, 0, sizeof g_runtime);
  g_runtimeName = moduleName;
}

}  // namespace vsa
