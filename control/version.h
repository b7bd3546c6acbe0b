#ifndef KEYWARD_CONTROL_VERSION_H
#define KEYWARD_CONTROL_VERSION_H

/* The version text page script and the browser see. */
#define KEYWARD_VERSION_TEXT "1.0.3.20"

#endif
