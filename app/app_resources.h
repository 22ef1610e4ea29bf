// The application's compiled-in resources: its images, interface pictures
// and release notes, and those of the controls.
#pragma once

// Registers them (once; later calls do nothing). Called before the first
// window or image is made.
void initHalyardResources();
