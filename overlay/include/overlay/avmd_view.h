// CAvmdView: the advanced motion-detection view. It holds sixteen sensing
// areas of up to 32 figures each (rectangles, polygons, lines) that the user
// draws with the mouse or the host sets as text, one paint raster per area
// (the area's figures rasterised at its reference size, read back by the
// host as base64), and the depth-editor state that shares its drawing flag.
//
// Spaces: figures are kept in sensing display pixels (the laid-out picture);
// the host sees front units, points divided by the scale (display / front
// per axis) and truncated toward zero. Each figure also keeps its text form
// in front units, so a display-size change re-reads it without drift.
//
// Readiness: construction starts the anti-aliased drawing layer; when that
// fails the view is not ready for good: drawing, editing and most setters
// answer -1 and change nothing, plain getters still answer their fields.
//
// Codes: 0 success; -1 not ready or a value out of range; -3 an index (area,
// figure, frame) out of range; -4 a per-figure setting while AvmdConfigType
// is not 1.
//
// Threads: the control calls the view from its window thread (host members,
// mouse) and from its overlay pass, which also runs on the JPEG draw worker
// and the media graph's streaming thread. Every public entry takes the
// view's own mutex, which is innermost: callers may hold the JPEG player's
// image lock and the control's frame lock, and the view calls nothing that
// takes a lock of theirs.
//
// Memory: the rasters live inside the object (16 x 409,600 bytes, a byte per
// pixel: 1 painted), so the view is one allocation made once; the display-
// size mask used to rasterise is one reused bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "plat/gdi.h"
#include "plat/gdiplus.h"
#include "plat/sync.h"

namespace overlay {

using plat::COLORREF;

// One colour in the forms both drawing layers need, from a COLORREF
// (0x00BBGGRR) and a separate alpha.
struct AvmdColor {
  COLORREF colorref = 0;
  std::uint8_t alpha = 0;
  constexpr std::uint32_t Rgb() const {  // 0x00RRGGBB
    return ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
  }
  constexpr plat::ARGB Argb() const { return (static_cast<std::uint32_t>(alpha) << 24) | Rgb(); }
};

// Figure type codes. The view's own: 0 none, 1 rectangle, 2 polygon, 3 line.
// The host's (SetAvmdSensingImageDraw and the description of
// GetAvmdSensingDraw): 0 polygon, 1 rectangle, 2 line.
enum AvmdFigureType : int { kFigureNone = 0, kFigureRectangle = 1, kFigurePolygon = 2, kFigureLine = 3 };
// The host's code of a view type, -1 for none.
int HostTypeFromFigureType(int figure_type);
// The view's type of a host code, kFigureNone for other codes.
int FigureTypeFromHostType(int host_type);

struct AvmdPoint {
  int x = -1, y = -1;
  bool operator==(const AvmdPoint&) const = default;
};

inline constexpr int kAvmdAreas = 16;    // numbered 1..16
inline constexpr int kAvmdFigures = 32;  // numbered 1..32
inline constexpr int kAvmdMaxPoints = 16;
inline constexpr int kAvmdRasterPixels = 409600;
inline constexpr int kAvmdPaintCells = 19200;  // the 160 x 120 grid of GetAvmdSensingPaint

struct AvmdFigure {
  int in_use = 0;       // 1 once the figure exists (also while dragged out)
  int type = 0;         // AvmdFigureType
  int rect_state = 0;   // 0 none, 1 complete, 3 dragged out
  int poly_state = 0;   // 0 none, 1 complete, 2 drawn, 3 drawn with the cursor near point 0
  int line_state = 0;   // 0 none, 1 complete, 3 dragged out
  int count = 0;        // points: 4 rectangle, 2 line, 3..16 polygon
  int direction = 0;    // line-cross direction 0..3
  std::array<AvmdPoint, kAvmdMaxPoints + 1> points{};  // display pixels; unused ones (-1, -1)
  char text[kAvmdMaxPoints * 8 + 1] = {};             // "%04ld%04ld" per point, front units
  // Complete: the state of its type is 1.
  bool Complete() const;
};

struct AvmdArea {
  int valid = 0;  // only exactly 1 counts as valid
  std::array<AvmdFigure, kAvmdFigures + 1> figures{};  // index 0 unused
};

// Per-figure look, used while AvmdConfigType is 1.
struct AvmdFigureStyle {
  AvmdColor edge, fill;  // edge alpha always 255
  int pen_width = 0;     // 1..4
  int dash_style = 0;    // 0..5, the anti-aliased layer's dash styles
  int linked_area = 0;   // 0..15, 0 none
};

// Camera metadata. Packets are big-endian: a header of six 32-bit words
// (kind 14 detected objects, 19 the auto-tracking target, 33 line-crossing
// counters), then records of three words (kinds 14, 19) or two (33).
inline constexpr int kAvmdObjectSlots = 56;
inline constexpr int kAvmdLineCrossSlots = 32;
inline constexpr int kAvmdHistory = 100;
inline constexpr int kAvmdEmptyId = 0x20000;  // no 16-bit id equals it
inline constexpr int kAvmdStateColors = 9;    // numbered 1..9

struct AvmdObject {
  int id = kAvmdEmptyId;  // packet id, + 0x10000 for classes 2 and 3
  int height = 0, width = 0, x = 0, y = 0;  // source units
  // Centres and stamps, index 0 the newest.
  std::array<int, kAvmdHistory> centre_x{}, centre_y{};
  std::array<std::uint32_t, kAvmdHistory> stamp{};
  int object_class = 0;  // 0..3
};

struct AvmdLineCrossRecord {
  int id = kAvmdEmptyId;  // line figure number - 1
  int mode = 0;           // 1 "B" count, 2 "A" count, 3 both
  int count_b = 0, count_a = 0;
};

// The last applied header of one kind; only the stamp and sequence (change
// test) and the source size (scaling) are read again.
struct AvmdPacketHeader {
  int kind = 0, word0_low = 0;
  std::uint32_t stamp = 0;
  int bit29 = 0, bits28_23 = 0, bits20_16 = 0, sequence = 0;
  int word3_high = 0, word3_bit1 = 0, word3_bit0 = 0, word4_high = 0, count = 0;
  std::uint32_t word5 = 0;  // kinds 14, 19: source width << 16 | source height
};

// The pen of object frames of one state (records 1..3: classes 0, 1, 2-3).
struct AvmdStateColor {
  COLORREF color = 0;
  int edge_size = 3;  // 1..5
  const char* name = "";
  int config = 3;  // 0..3; record 2's value 2 labels object frames
};

struct AvmdDepthFrame {
  bool in_use = false;
  int left = -1, top = -1, right = -1, bottom = -1;  // depth display pixels
  int dash_style = 0;
};

class CAvmdView {
 public:
  CAvmdView();
  ~CAvmdView();
  CAvmdView(const CAvmdView&) = delete;
  CAvmdView& operator=(const CAvmdView&) = delete;

  bool IsReady() const { return ready_; }

  // ---- display sizes (the control, whenever the laid-out size changes) ----
  // Each takes 1..9999 per axis: 0, else -1 (also when not ready).
  int SetFrameDisplaySize(int width, int height);
  // A new size re-reads every figure from its text form; an unchanged size
  // changes nothing. A figure in progress and a select-mode drag end.
  int SetSensingDisplaySize(int width, int height);
  int SetDepthDisplaySize(int width, int height);
  int GetSensingDisplayWidth() const;
  int GetSensingDisplayHeight() const;

  // ---- configuration (host properties) ----
  // 0 or 1; -1 while either edit flag is set, when not ready, or when 1 would
  // need a raster larger than the view holds (front width x height above
  // 409,600).
  int SetAvmdConfigType(int type);
  int GetAvmdConfigType() const;
  // 0: edit flag off and every figure, colour and valid flag reset (each
  // time); 1: the reset only when the flag was off. A figure in progress is
  // cancelled. -1 not ready or other values.
  int SetSensingConfigValid(int value);
  int GetSensingConfigValid() const;
  // 0 or 1: stored, and the depth state reset (frames, results, selection,
  // draw type 1); a figure in progress is cancelled. -1 otherwise.
  int SetDepthConfigValid(int value);
  int GetDepthConfigValid() const;
  // Figures, colours and valid flags to their defaults for the current
  // AvmdConfigType (also called by SetSensingConfigValid).
  void InitSensingColors();

  // ---- editing (mouse, sensing display pixels) ----
  // The control passes unsigned 16-bit positions while a rectangle or a line
  // is dragged out: move and button-up read a value above 9999 as value -
  // 65536.
  int SensingLButtonDown(int x, int y);
  int SensingMouseMove(int x, int y);
  int SensingLButtonUp(int x, int y);
  // n: a figure of the edit area (select mode only), 0 all of the edit area,
  // -1 all of every area. The selection is dropped. 0 or -1.
  int DeleteAvmdSensingFigure(int n);
  // 0 select, 1 rectangle, 2 polygon, 3 line. Leaving select mode drops the
  // selection; a figure in progress is cancelled.
  int SetAvmdSensingDrawType(int type);
  int GetAvmdSensingDrawType() const;
  // 1..16, a valid area; a figure in progress is cancelled.
  int SetAvmdSensingEditArea(int area);
  int GetAvmdSensingEditArea() const;
  // 0..maximum, select mode only.
  int SetAvmdSensingEditFigureNo(int n);
  int GetAvmdSensingEditFigureNo() const;
  // 1..32; figures above it are deleted in every area.
  int SetAvmdSensingDrawFigureMax(int n);
  int GetAvmdSensingDrawFigureMax() const;
  // 0..2 (0 stored as 1). Reported back only: it changes no editing rule.
  int SetAvmdSensingEditMode(int mode);
  int GetAvmdSensingEditMode() const;
  // Clears a figure: area 1..16, figure 1..32, else -3.
  int ClearFigure(int area, int figure);
  // 1: a figure or a depth frame is being drawn with the mouse.
  int GetDrawingFlag() const;
  // A copy of a figure (area 0..16, figure 0..32; others: an empty figure).
  AvmdFigure GetFigure(int area, int figure) const;

  // ---- area look (host methods) ----
  // Area 1..16, colour at most 0xFFFFFF, alpha 0..255: 0; else -1. The edge
  // alpha is taken as 255 while AvmdConfigType is 0.
  int SetAvmdSensingEdgeColor(int area, std::int64_t color, std::int64_t alpha);
  int SetAvmdSensingFillColor(int area, std::int64_t color, std::int64_t alpha);
  AvmdColor GetEdgeColor(int area) const;
  AvmdColor GetFillColor(int area) const;
  // Each of the sixteen 0 or 1: the valid flags of areas 1..16; else -1 and
  // nothing changes.
  int SetAvmdSensingValidArea(const std::array<int, kAvmdAreas>& flags);
  int GetAreaValid(int area) const;
  // Outline pen of figures, 1..5 (a float width; the getter truncates).
  int SetAvmdSensingFrameSize(float width);
  int GetAvmdSensingFrameSize() const;
  // The area a figure 1..32 paints into (area 16's figures, type 1): 0..15,
  // and 0 or a valid area; -4 when AvmdConfigType is not 1, -3 otherwise.
  int SetAvmdSensingFrameMode(int figure, int area);
  int GetAvmdSensingFrameMode(int figure) const;
  // Per-figure style values in drawing form. which 0 edge COLORREF, 1 fill
  // COLORREF, 2 fill alpha (a signed byte), 3 edge ARGB, 4 fill ARGB; the
  // status is apart from the value: 0, -1 not ready, -4 AvmdConfigType not 1,
  // -3 figure outside 1..32 or another which.
  int GetFigureStyleValue(int figure, int which, std::int64_t* value) const;
  // which 0 pen width, 1 dash style; status as above.
  int GetFigurePen(int figure, int which, int* value) const;

  // ---- text forms ----
  // The description of a complete figure (area 1..16, figure 1..maximum),
  // else an empty text.
  std::string GetAvmdSensingDraw(int area, int figure) const;
  // host_type 0 polygon, 1 rectangle (4 points), 2 line; count 2..16; text
  // exactly count x 8 digits. -3 for an index, type, count or length out of
  // range (null text included), -1 not ready, a character that is not a
  // digit, a degenerate rectangle or line.
  int SetAvmdSensingImageDraw(int area, int figure, int host_type, int count, const char* text);
  // The paint of all valid areas as base64 of a 19,200-cell grid (type 0;
  // other types an empty text). Rasterises what changed first.
  std::string GetAvmdSensingPaint(int type);
  // One bit per raster pixel of one valid area as base64 (types 0 and 1).
  std::string GetAvmdSensingPaintByArea(int type, int area);
  int SetAvmdSensingAreaFrontSize(int width, int height);
  // 0 width, 1 height; -1 not ready or other values.
  int GetAvmdSensingAreaFrontSize(int which) const;
  // Counts the complete figures 1..maximum of an area 1..16 (-3 otherwise).
  int GetAvmdSensingFigureCount(int area) const;

  // ---- drawing ----
  // Draws every valid area's figures into dc (the edit area last) and
  // brings the rasters up to date. 0; -1 not ready, no DC, a failed
  // allocation or drawing call.
  int DrawSensingFigure(plat::HDC dc);
  // Rasterises the areas whose figures or geometry changed since their
  // raster was made. 0, -1 when not ready or the mask cannot be made.
  int RasteriseChangedAreas();
  // The raster of an area 1..16 as made last: 1 painted, 0 not, rw x rh
  // top-down (RasterWidth/Height); nullptr for other areas.
  const std::uint8_t* Raster(int area) const;
  // The raster size: 160 x 120 while AvmdConfigType is 0, the sensing front
  // size while it is 1.
  int RasterWidth() const;
  int RasterHeight() const;

  // ---- line crossing ----
  // LineCrossInfoMode 0..3 (1 figure numbers, 2 side labels, 3 both) and
  // LineCrossCountMode 0..1, stored as given (the control checks them).
  int line_cross_info_mode() const;
  int line_cross_count_mode() const;
  void SetLineCrossModes(int info_mode, int count_mode);
  // Which arrows a line shows: area 1..16, figure 1..32, direction 0..3
  // (1 toward side A, 2 toward side B, 3 both). 0, or -3 out of range.
  int SetLineCrossDirection(int area, int figure, int direction);

  // ---- camera metadata ----
  // dc and packet both null: empties the three tables, 0 (also when not
  // ready). Otherwise -1 when not ready. A packet of length_bytes is applied
  // first: -1 rejected (too short for its header or its records, another
  // kind, a bad kind-14 marker; nothing kept, nothing drawn), 1 not applied
  // (same stamp and sequence as the kept header, or more records than
  // slots), 0 applied. Then, with a dc, the tables are drawn at offset: the
  // drawing's 0 or -1 (-1 also when offset is null).
  int SetMetadata(plat::HDC dc, const std::uint8_t* packet, std::size_t length_bytes, const plat::POINT* offset);
  // SetMetadata at offset (0, 0).
  int DrawMetadata(plat::HDC dc, const std::uint8_t* packet, std::size_t length_bytes);
  // Copies of the tables: table 0 objects (56 slots), 1 the auto-tracking
  // target (1 slot); occupied slots come first.
  AvmdObject GetMetadataObject(int table, int slot) const;
  AvmdLineCrossRecord GetLineCrossRecord(int slot) const;
  // Object frames of state colours 1..9: colour at most 0xFFFFFF, edge size
  // 1..5, config value 0..3; 0, else -1 (also when not ready). Getters -1
  // for other records or when not ready.
  int SetAvmdFrameColor(int record, std::int64_t color);
  int GetAvmdFrameColor(int record) const;
  int SetAvmdFrameEdgeSize(int record, int size);
  int GetAvmdFrameEdgeSize(int record) const;
  int SetAvmdFrameConfig(int record, int config);
  // Stored and reported only: frames scale by the size each packet carries.
  int SetAvmdFrameAreaFrontSize(int width, int height);
  int GetAvmdFrameAreaFrontSize(int which) const;
  // Switches and pens (setters 0, or -1 out of range or not ready).
  int SetAvmdFrameValid(int value);  // 0, 1
  int GetAvmdFrameValid() const;
  int SetTraceLineValid(int value);  // -1..60; -1 also clears the 56 traces
  int GetTraceLineValid() const;
  int SetTraceLineColor(std::int64_t color);  // COLORREF
  int GetTraceLineColor() const;
  int SetTraceLineSize(int size);  // 1..5
  int GetTraceLineSize() const;
  int SetAutoTrackEnabled(int value);  // 0, 1
  int GetAutoTrackEnabled() const;
  int SetAutoTrackFrame(int value);  // 0, 1
  int GetAutoTrackFrame() const;
  int SetAutoTrackLine(int value);  // -1..10; -1 records no trace
  int GetAutoTrackLine() const;
  // Text drawn in outline, five times: in outline at the box moved by
  // (+1, +1), (-1, -1), (-1, +1), (+1, -1), then in face at the box; the
  // DC's text colour is restored. 0, or -1 when a call fails.
  static int DrawOutlineText(const char* text, const plat::RECT& box, COLORREF face, COLORREF outline,
                             plat::UINT format, plat::HDC dc);

  // ---- depth frames and the perspective grid (depth display pixels) ----
  // The mouse while the depth editor is on. Down: -1 when not ready, frames
  // hidden, or x, y outside 0..9999; create mode starts the first free frame
  // at (x, y) (-1 with two frames counted or none free, 0 while one is being
  // drawn); select mode selects the frame under (x, y), the nearer centre
  // of two, frame 1 on a tie. Move: the far corner follows, kept to the
  // frame aspect ratio and the display. Up: a release off the anchor's row
  // and column sets and counts the frame (0); on it the frame is freed (-1).
  // Move and up read values above 9999 as value - 65536.
  int DepthLButtonDown(int x, int y);
  int DepthMouseMove(int x, int y);
  int DepthLButtonUp(int x, int y);
  // Frame 1..2 from front units: x, y 0..9999, width, height 1..9999. 0, or
  // -1 when not ready or out of range.
  int SetDepthFrame(int n, int x, int y, int width, int height);
  // Frame 1..2 in front units: which 0 left, 1 top, 2 width, 3 height (the
  // size kept to the aspect ratio); -1 not ready or out of range.
  int GetDepthFrame(int n, int which) const;
  // Frees frame 1..2 (0; -1 not ready; -3 other frames). The count falls
  // only when a counted frame is freed.
  int DeleteDepthFrame(int n);
  int DeleteDepthAllFrame();
  // p1, p2 -10000..10000 (horizon heights at the left and right edge), x, y,
  // width, height 0..9999, front units; 0 or -1.
  int SetDepthResult(int p1, int p2, int x, int y, int width, int height);
  // The stored result i 0..5 in display pixels (-10001: none).
  int GetDepthResult(int i) const;
  int SetDepthAreaFrontSize(int width, int height);
  int GetDepthAreaFrontSize(int which) const;  // 0 width, 1 height; else -1
  // 0 select, 1 create; the selection is dropped and a frame being drawn
  // is cancelled.
  int SetDepthDrawType(int type);
  int GetDepthDrawType() const;
  // Selects frame 0..2 while the depth editor is on (0: none).
  int SetDepthEditFigureNo(int n);
  int GetDepthEditFigureNo() const;  // 0 while the depth editor is off
  // 0..2 is accepted (0) and changes nothing: the count follows frames set
  // and deleted.
  int SetDepthFrameCount(int n);
  int GetDepthFrameCount() const;
  int SetDepthFrameRateX(int rate);  // 1..5
  int GetDepthFrameRateX() const;
  int SetDepthFrameRateY(int rate);  // 1..5
  int GetDepthFrameRateY() const;
  int SetDepthFrameView(int value);  // 0, 1; also needed by the mouse
  int GetDepthFrameView() const;
  int SetDepthResultView(int value);  // 0, 1
  int GetDepthResultView() const;
  AvmdDepthFrame GetDepthFrameRecord(int n) const;  // frame 1..2 as stored
  // Frames, results, selection and dash styles to their defaults, draw
  // type 1.
  void ResetDepth();
  // The frames (DepthFrameView 1) and the grid (DepthResultView 1). 0; -1
  // not ready, no DC or a failed drawing call.
  int DrawDepth(plat::HDC dc);

 private:
  using Lock = plat::AutoLock;
  // The one-member accessors: the member read under the lock; v stored
  // under it when in lo..hi and the view is ready (or needs_ready is false),
  // answering 0, else -1.
  template <class T>
  T ReadLocked(const T& member) const {
    Lock lock(mutex_);
    return member;
  }
  int StoreLocked(int* member, int v, int lo, int hi, bool needs_ready = true);
  // Unlocked bodies.
  // A figure to change (counts a change of its area) and one to read.
  AvmdFigure& Fig(int area, int figure);
  const AvmdFigure& Peek(int area, int figure) const { return areas_[area].figures[figure]; }
  void Touch(int area) { ++area_changes_[area]; }
  bool ValidArea(int area) const { return area >= 1 && area <= kAvmdAreas && areas_[area].valid == 1; }
  int W() const { return sensing_display_[0]; }
  int H() const { return sensing_display_[1]; }
  void SetColor(AvmdColor* color, COLORREF colorref, int alpha);
  void ClearFigureBody(AvmdFigure* f, bool keep_direction);
  // Cancels whatever is being drawn with the mouse (drawing flag 1).
  void CancelInProgress();
  void CancelDrawing();
  void EndDrag() {
    drag_mode_ = 0;
    picked_point_ = -1;
  }
  int DropSelection();
  int SelectModeLButtonDown(int x, int y);
  int PickFigurePoint(int x, int y);
  int SelectModeMouseMove(int x, int y);
  void MoveSelectedFigure(int x, int y);
  void MoveSelectedPoint(int x, int y);
  void UpdateRectangleHandle(int x, int y);
  int EndSelectModeDrag();
  bool IsFigureValid(const AvmdFigure& f) const;
  int HitTestSelect(int x, int y);
  // Adds the figure's hit-test outline to path (polygon, rectangle or the
  // 5-pixel band of a segment).
  static void AddHitPath(const AvmdFigure& f, plat::GpPath* path);
  static void AddSegmentBand(AvmdPoint a, AvmdPoint b, plat::GpPath* path);
  void SetDrawingRectangleCorner(int x, int y);
  void SetDrawingLineEnd(int x, int y);
  int FirstFreeFigure() const;
  void CloseDrawnPolygon(AvmdFigure* f);
  void StoreFigureText(int area, int figure);
  void RescaleFigureText();
  void UpdateScale();
  // Drawing parts (avmd_draw.cpp).
  struct DrawTools;
  int DrawArea(DrawTools& t, int area, bool edit_area);
  int DrawFigure(DrawTools& t, int area, int figure, bool edit_area);
  int DrawPolygonInProgress(DrawTools& t, int area, const AvmdFigure& f);
  // A line's marks: the crossing arrows of its direction (0 or -1, a failed
  // segment traced as "GetArrowPos() Err"), then its "A"/"B" labels and
  // figure number by LineCrossInfoMode (-1 also for a line of one point).
  int DrawLineCrossArrow(DrawTools& t, int area, int figure);
  int DrawLineCrossTexts(int area, int figure, plat::HDC dc);
  // The box of a figure number of extent tw x th for the line p0-p1.
  plat::RECT GetFigureNumberRect(AvmdPoint p0, AvmdPoint p1, int tw, int th) const;
  int RasteriseArea(int area);
  bool EnsureMask();
  void FreeMask();
  AvmdPoint LimitCorner(AvmdPoint p) const;
  // What an area's raster is made from: its own changes, area 16's (type 1)
  // and the geometry's.
  struct RasterStamp {
    std::uint64_t own = 0, area16 = 0, geometry = 0;
    bool operator==(const RasterStamp&) const = default;
  };
  RasterStamp StampOf(int area) const;
  // Metadata (avmd_meta.cpp).
  void ClearMetadataTables();
  void InitStateColors();
  // Depth (avmd_depth.cpp).
  void ConstrainDepthCorner(int x, int y);
  void CancelDepthDrawing();
  int SelectDepthFrame(int n);
  int DrawDepthFrame(plat::HDC dc);
  int DrawDepthGrid(plat::HDC dc);
  int ApplyPacket(const std::uint8_t* packet, std::size_t length_bytes);
  void UpdateObjectRecord(int table, AvmdObject* slot, int id, int object_class, const std::uint32_t* record,
                          std::uint32_t stamp);
  int DrawObjectFrame(plat::HDC dc, plat::POINT offset, int table);
  int DrawLineCrossCount(plat::HDC dc, plat::POINT offset);
  int DrawLineCrossCountText(plat::HDC dc, plat::POINT offset, AvmdPoint anchor, double dx, double dy, double length,
                             bool side_a, int count);

  mutable plat::CriticalSection mutex_;
  bool ready_ = false;
  plat::ULONG_PTR gdiplus_token_ = 0;

  std::array<AvmdColor, kAvmdAreas + 1> edge_colors_{}, fill_colors_{};
  std::array<AvmdFigureStyle, kAvmdFigures + 1> styles_{};
  std::array<int, 2> frame_display_{320, 240};
  std::array<int, 2> sensing_display_{320, 240};
  std::array<int, 2> sensing_front_{160, 120};
  std::array<double, 2> sensing_scale_{2.0, 2.0};
  float frame_size_ = 3.0f;  // AvmdSensingFrameSize
  int sensing_edit_ = 0;     // sensing edit flag
  std::array<AvmdArea, kAvmdAreas + 1> areas_{};
  AvmdFigure scratch_{};
  int drag_mode_ = 0;  // 0 none, 1 whole figure, 2 one point
  int picked_point_ = -1;
  AvmdPoint last_drag_{0, 0};
  int edit_area_ = 0;
  int draw_type_ = 0;
  int edit_figure_ = 0;
  int drawn_figure_ = 0;  // the figure under construction
  AvmdPoint anchor_{0, 0};
  int figure_max_ = 8;
  int edit_mode_ = 1;
  int config_type_ = 0;
  int drawing_ = 0;  // drawing flag, shared with the depth editor
  int line_cross_info_mode_ = 2;
  int line_cross_count_mode_ = 0;

  // Metadata state.
  int frame_valid_ = 0;        // AvmdFrameValid
  int trace_line_valid_ = 0;   // TraceLineValid
  std::array<int, 2> frame_front_{160, 120};
  COLORREF trace_line_color_ = 0x00FF00;
  int trace_line_size_ = 3;
  std::array<AvmdStateColor, kAvmdStateColors + 1> state_colors_{};  // index 0 unused
  int auto_track_enabled_ = 0, auto_track_frame_ = 0, auto_track_line_ = -1;
  std::array<AvmdObject, kAvmdObjectSlots> objects_{};
  std::array<AvmdObject, 1> target_{};
  std::array<AvmdLineCrossRecord, kAvmdLineCrossSlots> line_cross_{};
  std::array<AvmdPacketHeader, 3> headers_{};

  // Depth state.
  int depth_edit_ = 0;
  int depth_frame_count_ = 0;
  int depth_drawn_frame_ = 0;  // the frame being drawn 1..2, 0 none
  int depth_edit_figure_ = 0;
  int depth_draw_type_ = 1;
  std::array<int, 2> depth_display_{320, 240};
  std::array<int, 2> depth_front_{160, 120};
  std::array<double, 2> depth_scale_{2.0, 2.0};
  std::array<AvmdDepthFrame, 3> depth_frames_{};  // index 0 unused
  std::array<int, 6> depth_result_{};  // -10001: no result
  int depth_frame_view_ = 1, depth_result_view_ = 1;
  int depth_rate_x_ = 1, depth_rate_y_ = 3;

  // Rasters and what they were made from.
  std::array<std::uint64_t, kAvmdAreas + 1> area_changes_{};
  std::uint64_t geometry_changes_ = 1;  // sizes, type, valid flags, links
  std::array<RasterStamp, kAvmdAreas + 1> raster_stamp_{};  // geometry 0: never made
  std::array<std::array<std::uint8_t, kAvmdRasterPixels>, kAvmdAreas + 1> rasters_{};
  // The display-size mask, reused area by area.
  plat::HDC mask_dc_ = nullptr;
  plat::HBITMAP mask_bitmap_ = nullptr, small_bitmap_ = nullptr;
  plat::HGDIOBJ mask_old_ = nullptr;
  std::uint32_t* mask_bits_ = nullptr;
  std::uint32_t* small_bits_ = nullptr;
  int mask_w_ = 0, mask_h_ = 0, small_w_ = 0, small_h_ = 0;
  plat::HDC small_dc_ = nullptr;
  plat::HGDIOBJ small_old_ = nullptr;
};

// RFC 4648 base64 of size bytes into out (standard alphabet, "=" padding,
// no line breaks); returns the number of characters written, which is
// 4 x ceil(size / 3).
std::size_t Base64Encode(const std::uint8_t* data, std::size_t size, char* out);
std::string Base64Encode(const std::uint8_t* data, std::size_t size);

}  // namespace overlay
