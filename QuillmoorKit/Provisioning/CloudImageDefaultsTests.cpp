/*
 * Checks that the default image is none for an empty catalogue and the first of two otherwise.
 */
#include "QuillmoorKit/Provisioning/CloudImageDefaults.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(CloudImageDefaults, FirstImage)
{
    CloudImageCatalog catalog;
    EXPECT_EQ(CloudImageDefaults::defaultImage(catalog), nullptr);
    catalog.images.resize(2);
    EXPECT_EQ(CloudImageDefaults::defaultImage(catalog), &catalog.images.front());
}
