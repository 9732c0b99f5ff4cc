// Resource numbers of kalvi.rc. The resource compiler reads C
// preprocessor lines only, so it cannot take app/resource_ids.h; the
// Windows edition checks these against the core's ids when it compiles.
#pragma once

#define KALVI_RC_ICON 128
#define KALVI_RC_ABOUT_DIALOG 100
#define KALVI_RC_ABOUT_ICON 1100
#define KALVI_RC_ABOUT_TEXT 1101
#define KALVI_RC_ABOUT_SECOND_LINE 1102
#define KALVI_RC_CHOICE_DIALOG 101
#define KALVI_RC_CHOICE_PROMPT 1110
#define KALVI_RC_CHOICE_LIST 1111

#define KALVI_RC_LED_BOX_OFF 129
#define KALVI_RC_LED_BOX_ON 130
#define KALVI_RC_LED_ESC_OFF 131
#define KALVI_RC_LED_ESC_ON 132
#define KALVI_RC_LED_USB_OFF 133
#define KALVI_RC_LED_USB_ON 134
#define KALVI_RC_BACKGROUND 135
#define KALVI_RC_CLOSE_DOWN 137
#define KALVI_RC_CLOSE_UP 138
#define KALVI_RC_MIN_UP 139
#define KALVI_RC_MIN_DOWN 140
#define KALVI_RC_UPDATE_DOWN 141
#define KALVI_RC_UPDATE_UP 142

// The same pictures drawn at twice the size, for displays at twice the
// scale and above: each the picture's number plus KALVI_RC_DOUBLE.
#define KALVI_RC_DOUBLE 1000
#define KALVI_RC_LED_BOX_OFF_2X 1129
#define KALVI_RC_LED_BOX_ON_2X 1130
#define KALVI_RC_LED_ESC_OFF_2X 1131
#define KALVI_RC_LED_ESC_ON_2X 1132
#define KALVI_RC_LED_USB_OFF_2X 1133
#define KALVI_RC_LED_USB_ON_2X 1134
#define KALVI_RC_BACKGROUND_2X 1135
#define KALVI_RC_CLOSE_DOWN_2X 1137
#define KALVI_RC_CLOSE_UP_2X 1138
#define KALVI_RC_MIN_UP_2X 1139
#define KALVI_RC_MIN_DOWN_2X 1140
#define KALVI_RC_UPDATE_DOWN_2X 1141
#define KALVI_RC_UPDATE_UP_2X 1142

// The pictures with words in them, in Simplified Chinese: each the
// picture's number (or its double's) plus KALVI_RC_CHINESE.
#define KALVI_RC_CHINESE 2000
#define KALVI_RC_BACKGROUND_ZH 2135
#define KALVI_RC_UPDATE_DOWN_ZH 2141
#define KALVI_RC_UPDATE_UP_ZH 2142
#define KALVI_RC_BACKGROUND_2X_ZH 3135
#define KALVI_RC_UPDATE_DOWN_2X_ZH 3141
#define KALVI_RC_UPDATE_UP_2X_ZH 3142
