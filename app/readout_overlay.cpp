// The cursor readout: while the mouse is over a panel's plot, a thin cross-hair and a
// small label with the values under it, drawn on the screen over the copied raster. The
// raster is never drawn on, so the saved picture never holds the readout.
#include <windows.h>

#include <cstring>

#include "analysis/analysis_state.h"
#include "analysis/painter.h"
#include "analysis/readout.h"
#include "app/app.h"

namespace vsa {
namespace {

struct ReadoutOverlay {
  bool tracking;  // a leave notification is requested
  bool shown;     // the cursor is over a plot and the readout is on screen
  int x, y;       // cursor in client pixels
};

ReadoutOverlay g_overlay;

bool OverAPlot(int x, int y) {
  SpectrumReadout spectrum;
  WaveformReadout wave;
  const int rx = x, ry = y - kPanelHeight;
  return ry >= 0 && (ReadSpectrumAt(rx, ry, &spectrum) || ReadWaveformAt(rx, ry, &wave));
}

void Line(HDC dc, int x0, int y0, int x1, int y1) {
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
}

}  // namespace

void OnDisplayMouseMove(int x, int y) {
  if (!g_overlay.tracking) {
    TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, g_main.window, 0};
    g_overlay.tracking = TrackMouseEvent(&track) != FALSE;
  }
  const bool was = g_overlay.shown;
  g_overlay.x = x;
  g_overlay.y = y;
  g_overlay.shown = OverAPlot(x, y);
  if (was || g_overlay.shown) InvalidateDisplay();
}

void OnDisplayMouseLeave() {
  g_overlay.tracking = false;
  if (!g_overlay.shown) return;
  g_overlay.shown = false;
  InvalidateDisplay();
}

bool ReadoutShown() { return g_overlay.shown; }

void DrawReadout(HDC dc, int originY) {
  if (!g_overlay.shown) return;
  const int rx = g_overlay.x, ry = g_overlay.y - kPanelHeight;
  const PanelGeometry g = GetPanelGeometry(GetSettings().enlarged);
  char text[256];
  int top, bottom;  // the plot's rows, raster pixels
  SpectrumReadout spectrum;
  WaveformReadout wave;
  if (ReadSpectrumAt(rx, ry, &spectrum)) {
    FormatSpectrumReadout(spectrum, text, sizeof text);
    top = g.specBase - g.specHeight;
    bottom = g.specBase;
  } else if (ReadWaveformAt(rx, ry, &wave)) {
    FormatWaveformReadout(wave, text, sizeof text);
    top = g.waveZero - g.waveHalf;
    bottom = g.waveZero + g.waveHalf;
  } else {
    return;
  }
  // Raster rows to the DC's rows.
  const int shift = kPanelHeight - originY;
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 150, 0));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  Line(dc, rx, top + shift, rx, bottom + 1 + shift);
  Line(dc, g.left, ry + shift, g.left + g.plotWidth + 1, ry + shift);

  HGDIOBJ oldFont = SelectObject(dc, g_main.controlFont ? static_cast<HGDIOBJ>(g_main.controlFont)
                                                        : GetStockObject(DEFAULT_GUI_FONT));
  RECT box = {0, 0, 0, 0};
  const int length = static_cast<int>(strlen(text));
  DrawTextA(dc, text, length, &box, DT_CALCRECT | DT_NOPREFIX);
  const int width = box.right + 8, height = box.bottom + 6;
  // Beside the cursor, flipped to the other side where the display ends.
  int left = g_overlay.x + 12, upper = g_overlay.y + 12;
  if (left + width > g_main.clientWidth) left = g_overlay.x - 12 - width;
  if (upper + height > g_main.clientHeight) upper = g_overlay.y - 12 - height;
  if (left < 0) left = 0;
  if (upper < kPanelHeight) upper = kPanelHeight;
  upper -= originY;
  HPEN frame = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
  SelectObject(dc, frame);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
  Rectangle(dc, left, upper, left + width, upper + height);
  RECT inside = {left + 4, upper + 3, left + width - 4, upper + height - 3};
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const COLORREF oldColour = SetTextColor(dc, RGB(0, 0, 0));
  DrawTextA(dc, text, length, &inside, DT_NOPREFIX);
  SetTextColor(dc, oldColour);
  SetBkMode(dc, oldMode);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldFont);
  SelectObject(dc, oldPen);
  DeleteObject(frame);
  DeleteObject(pen);
}

}  // namespace vsa
