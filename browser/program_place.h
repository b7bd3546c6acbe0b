/* Where a Keyward program finds the files it works with. No build path is
 * compiled in: an installed program looks only in installed places (beside
 * itself, as the packages lay them out) or where an option or environment
 * variable says; a program run inside a CMake build tree also finds that
 * tree's own products. */
#ifndef KEYWARD_BROWSER_PROGRAM_PLACE_H
#define KEYWARD_BROWSER_PROGRAM_PLACE_H

#include <string>

/* The running program's directory, or "" when /proc does not say. */
std::string ProgramDir();

/* The build tree (the nearest directory above the program holding a
 * CMakeCache.txt, up to three levels), or "" for an installed program. */
std::string BuildTreeRoot();

#endif  // KEYWARD_BROWSER_PROGRAM_PLACE_H
