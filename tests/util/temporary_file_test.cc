/*
 * Checks when TemporaryFile deletes the file it owns, using real files in a TempDir. Each test
 * ends the owner's life in an inner block and inspects the disk afterwards, because removal is
 * expected at destruction.
 */
#include "util/temporary_file.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/files.h"

namespace korva {

namespace {

using test::fileExists;
using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(TemporaryFile, NamedFileIsRemovedUnlessKept) {
  TempDir directory;
  const std::string dropped = directory.file("dropped.tmp");
  const std::string kept = directory.file("kept.tmp");
  {
    TemporaryFile droppedOwner(dropped.c_str());
    TemporaryFile keptOwner(kept.c_str());
    writeFile(dropped, "x");
    writeFile(kept, "y");
    keptOwner.keep();
  }
  EXPECT_FALSE(fileExists(dropped));
  EXPECT_EQ(readFile(kept), "y");
}

TEST(TemporaryFile, UniqueFileIsOpenForWritingAndRemovedAfterwards) {
  TempDir directory;
  std::string path;
  {
    TemporaryFile file;
    ASSERT_TRUE(file.createUnique(directory.file("t_XXXXXX").c_str()));
    // Copied into a string declared outside the block, since the path is needed after the owner is
    // gone.
    path = file.path();
    EXPECT_NE(path, directory.file("t_XXXXXX"));
    ASSERT_EQ(write(file.descriptor(), "abc", 3), 3);
    // Closing resets the descriptor to -1 but must leave the file on disk until the block ends.
    file.closeDescriptor();
    EXPECT_EQ(file.descriptor(), -1);
    EXPECT_EQ(readFile(path), "abc");
  }
  EXPECT_FALSE(fileExists(path));
}

// A failed creation must not remove whatever carries the name it was given.
TEST(TemporaryFile, FailedCreationRemovesNothing) {
  TempDir directory;
  const std::string notATemplate = directory.file("precious");
  writeFile(notATemplate, "keep me");
  {
    TemporaryFile file;
    // Fails because the name lacks the XXXXXX suffix; the next call has it but points into a
    // directory never created.
    EXPECT_FALSE(file.createUnique(notATemplate.c_str()));
    EXPECT_FALSE(file.createUnique(directory.file("missing/t_XXXXXX").c_str()));
    EXPECT_EQ(file.descriptor(), -1);
  }
  EXPECT_EQ(readFile(notATemplate), "keep me");
}

}  // namespace

}  // namespace korva
