#pragma once
// What assistive technologies (screen readers) learn of the toolkit's own
// controls through QAccessible: a skinned image button or check box is a
// button or check box with its name and a press action; a string grid is a
// list whose rows are items named by the grid's RowName and, where the grid
// says so, checkable. Main thread only.

// Installs the toolkit's accessibility factory; later calls do nothing.
void InstallToolkitAccessibility();
