// The sub-commands of vsatool. Each returns the process exit code (0 ok, 1 error) and
// prints its errors as one English line on stderr.
#pragma once
#include <cstdio>

namespace vsa {

int RunRender(int argc, char** argv);   // vsatool render IN OUT.bmp [options]
// The same, with the --peaks lines written to `report` (RunRender: stdout).
int RunRenderReporting(int argc, char** argv, FILE* report);
int RunConvert(int argc, char** argv);  // vsatool convert IN OUT.wav
int RunInfo(int argc, char** argv);     // vsatool info IN
int RunSpectrogram(int argc, char** argv);  // vsatool spectrogram IN OUT.png [options]
int RunCompare(int argc, char** argv);      // vsatool compare A B OUT.png [options]
// vsatool report IN [--json]: also 3 when the verdict is "likely from a lossy source".
int RunReport(int argc, char** argv);
// The same, with the report written to `out` (RunReport: stdout).
int RunReportTo(int argc, char** argv, FILE* out);

}  // namespace vsa
