// Resource numbers of test_pictures.rc, read by the resource compiler and
// by the tests.
#pragma once

// A data resource that is text, where a picture would be.
#define KALVI_TEST_NOT_A_PICTURE 9001
