// Writes an area's paint raster as a PGM (0 painted, 255 not) after setting
// figures as text: avmd_raster_dump TYPE DW DH FW FH AREA OUT.pgm
// [area,figure,hosttype,text]...
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "overlay/avmd_view.h"

int main(int argc, char** argv) {
  if (argc < 8) return 2;
  auto v = std::make_unique<overlay::CAvmdView>();
  const int type = std::atoi(argv[1]);
  if (v->SetAvmdConfigType(type) != 0 || v->SetSensingConfigValid(1) != 0) return 3;
  if (v->SetAvmdSensingAreaFrontSize(std::atoi(argv[4]), std::atoi(argv[5])) != 0) return 3;
  if (v->SetSensingDisplaySize(std::atoi(argv[2]), std::atoi(argv[3])) != 0) return 3;
  for (int i = 8; i < argc; ++i) {
    int area = 0, figure = 0, host_type = 0, used = 0;
    if (std::sscanf(argv[i], "%d,%d,%d,%n", &area, &figure, &host_type, &used) != 3) return 4;
    const std::string text = argv[i] + used;
    if (area == 0) {  // a link of area 16's figure: 0,FIGURE,AREA,
      if (v->SetAvmdSensingFrameMode(figure, host_type) != 0) return 5;
      continue;
    }
    if (v->SetAvmdSensingImageDraw(area, figure, host_type, static_cast<int>(text.size() / 8), text.c_str()) != 0)
      return 5;
  }
  if (v->RasteriseChangedAreas() != 0) return 6;
  const int w = v->RasterWidth(), h = v->RasterHeight();
  const std::uint8_t* raster = v->Raster(std::atoi(argv[6]));
  FILE* out = std::fopen(argv[7], "wb");
  if (!out) return 7;
  std::fprintf(out, "P5\n%d %d\n255\n", w, h);
  for (int i = 0; i < w * h; ++i) std::fputc(raster[i] ? 0 : 255, out);
  std::fclose(out);
  return 0;
}
