// The UI library's fuzz corpora, replayed in every test run.
#include <gtest/gtest.h>

#include "support/tests/fuzz_corpus.h"
#include "ui/theme/fuzz/ui_fuzz.h"

namespace ui_fuzz_corpus_test {

using varn::support::testing::replayCorpus;

// This names only the inputs and the function to run on them; what counts as a failure is decided
// in checkL10nFormat.
TEST(UiFuzzCorpus, LocalisedTextsFillOrAreRefusedWithinTheirCap) {
  replayCorpus("ui/theme/tests/corpus/l10n_format", varn::ui::fuzzing::checkL10nFormat, 4);
}

// Directory and check belong together: these inputs are the ones meant for checkCatalogue.
TEST(UiFuzzCorpus, CataloguesReadOrAreRefusedCleanly) {
  replayCorpus("ui/theme/tests/corpus/catalogue", varn::ui::fuzzing::checkCatalogue, 3);
}

TEST(UiFuzzCorpus, MarkdownDocumentsLayOutWithEveryTheme) {
  replayCorpus("ui/theme/tests/corpus/markdown", varn::ui::fuzzing::checkMarkdown, 3);
}

}  // namespace ui_fuzz_corpus_test
