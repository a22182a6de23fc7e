#pragma once

// Tesseract's OpenMP threads spin on a busy machine and make OCR several times
// slower, not faster; the service already runs one OCR per request thread.
// OpenMP reads OMP_THREAD_LIMIT when the library loads, before main(), so the
// limit is set and the program started again. Call first thing in main().
void restartWithSingleThreadedOcr(char **argv);
