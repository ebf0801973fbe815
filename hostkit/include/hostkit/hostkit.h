// hostkit: what every host of the effect needs, in one library (link
// zt_hostkit; it brings the stand-in host). A host is a program or plug-in
// that drives the module through the stand-in host: the raycurtain tool, its
// preview and batch, the frei0r plug-ins, the OBS plug-in. Each piece has its
// own header; this one includes them all.
//
//   module_path.h  FindModule: where the module file is (given path, else
//                  $ZT_RAYCURTAIN_MODULE, else the installed layout beside the
//                  calling program or plug-in, else the build tree).
//   params.h       ReadParams: every parameter as the module registers it
//                  (names, kinds, ranges, defaults, popup choices, points in
//                  percent), FindParam/RequireParam by registered name,
//                  ChoiceNumber/ChoiceName, SetValue.
//   param_text.h   ParamDescription/ChoiceDescription: one sentence per
//                  parameter and choice, for users.
//   composite.h    Over/OverRow/OverColorRow: the straight-alpha A-over-B
//                  composite, exact, 8 and 16 bits.
//   pixels.h       RgbaToPixels/PixelsToRgba: RGBA bytes and the effect's
//                  pixels, a row at a time.
//   bands.h        ForRowBands: a per-pixel pass over a frame in row bands on
//                  a host's pool, cut as the host's own iteration cuts them.
//   pool.h         MakeHost/MakePool: threads that settle for fewer when the
//                  system refuses some.
//
// A host's frame, in outline:
//   const hostkit::ModuleLocation where = hostkit::FindModule();
//   if (!where.found()) report(hostkit::NotFoundText(where));
//   standin::Module module = standin::Module::Load(where.path);
//   std::unique_ptr<standin::Host> host = hostkit::MakeHost(0);
//   standin::Effect effect(*host, module);
//   const auto params = hostkit::ReadParams(effect);
//   const auto& completion = hostkit::RequireParam(params, "Completion", hostkit::ParamKind::Slider);
//   hostkit::SetValue(effect, completion, {completion.validMax / 2});
//   ... fill a standin::Frame (in bands: hostkit::ForRowBands(*host, w, h, ...)),
//   effect.Render(in, out, settings), then lay out over B row by row with
//   hostkit::OverRow inside another ForRowBands.
#pragma once

#include "hostkit/bands.h"
#include "hostkit/composite.h"
#include "hostkit/module_path.h"
#include "hostkit/param_text.h"
#include "hostkit/params.h"
#include "hostkit/pixels.h"
#include "hostkit/pool.h"
