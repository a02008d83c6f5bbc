#pragma once
// The composer on the new-thread screen: its bindings write the text and
// images into the form's draft and the overlay, slash panel and full-screen
// flags into the screen's state; its inputs are rebuilt from the form after
// every change. Sending submits the draft: accepted is delivered, anything
// the form withholds (an invalid draft, an unreachable host) is withheld.

#include <memory>

#include "ui/conversation/composer/composer_inputs.h"

namespace varn::ui::conversation {

class NewThreadViewModel;

class NewThreadComposerBindings final : public ComposerBindings {
 public:
  explicit NewThreadComposerBindings(NewThreadViewModel& screen);

  std::string draft() const override;
  void setDraft(std::string draft) override;
  std::vector<domain::InputAttachment> attachments() const override;
  void setAttachments(std::vector<domain::InputAttachment> attachments) override;
  std::optional<domain::TextRange> selection() const override { return selection_; }
  void setSelection(std::optional<domain::TextRange> selection) override { selection_ = selection; }
  ComposerOverlay composerOverlay() const override;
  void setComposerOverlay(ComposerOverlay overlay) override;
  bool slashPanelVisible() const override;
  void setSlashPanelVisible(bool visible) override;
  bool fullscreenEditor() const override;
  void setFullscreenEditor(bool fullscreen) override;

  // The screen went away: the bindings answer empty values and write nothing.
  void detach() { screen_ = nullptr; }

 private:
  NewThreadViewModel* screen_;
  std::optional<domain::TextRange> selection_;
};

// The composer's inputs for the screen as it is now.
ComposerInputs newThreadComposerInputs(NewThreadViewModel& screen);

}  // namespace varn::ui::conversation
