// The library's version, in one place: 200 is version 2.00. GetVersion answers it, the
// log prefix shows it, and the build reads it from here for the version resource of
// every program it makes (file version 2.0.0.0) and for the name of the release
// archive. windres and the build read this file too: plain #defines only.
#pragma once

#define CD_LIBRARY_VERSION 200
