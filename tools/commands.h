// The sub-commands of vsatool. Each returns the process exit code (0 ok, 1 error) and
// prints its errors as one English line on stderr.
#pragma once

namespace vsa {

int RunRender(int argc, char** argv);   // vsatool render IN OUT.bmp [options]
int RunConvert(int argc, char** argv);  // vsatool convert IN OUT.wav
int RunInfo(int argc, char** argv);     // vsatool info IN
int RunSpectrogram(int argc, char** argv);  // vsatool spectrogram IN OUT.png [options]

}  // namespace vsa
