// The Windows program's units, in process: the picture registry as the program fills it.
#include "e2e.h"
#include "registry.h"

E2E_TEST(registry, filled_at_start_with_the_picture_test_working) {
  pictrim::RegisterPictureTypes();
  CHECK(pictrim::IsPictureFile("C:\\Pics\\photo.JPG"));
  CHECK(!pictrim::IsPictureFile("C:\\my.pics\\photo"));
}
