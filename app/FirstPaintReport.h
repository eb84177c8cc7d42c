#pragma once

// With KESTROVA_REPORT_FIRST_PAINT set in the environment, prints
// "first_paint_ns=N" on standard output (N on the monotonic clock, which
// every process of the machine shares) once the first frame of the
// application's widgets has been painted: the start-up bench's clock.
// Does nothing otherwise. Call it right after the application object exists.
void ReportFirstPaintIfAsked();
