// Repaint: analyse the current frame and paint the waveform and spectrum panels.
#pragma once
#include <cstdint>

namespace vsa {

void Repaint();
void PaintWaveform(int passes);
void PaintSpectrum(int passes);
// Number-to-text for labels and status texts; both return the characters written.
int FormatInt(int32_t value, char* text);
int FormatFixed3(double value, char* text);

}  // namespace vsa
