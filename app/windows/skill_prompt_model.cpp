/*
 * Puts the prompt together from the localized strings at each click, so a changed language shows
 * in the next copy. Success goes to the toast presenter, while a refusal sets a flag that stays
 * until the alert is dismissed.
 */
#include "app/windows/skill_prompt_model.h"

#include "ui/theme/l10n.h"
#include "ui/theme/toast_presenter.h"

namespace varn::app {

std::string skillPromptText() {
  return ui::TolmL10n::string("companion.onboarding.skill_install_instruction") + "\n\n" +
         ui::TolmL10n::string("companion.onboarding.setup_prompt");
}

SkillPromptModel::SkillPromptModel(DesktopServices& desktop, ui::ToastPresenter& toasts, QObject* parent)
    : QObject(parent), desktop_(desktop), toasts_(toasts) {}

void SkillPromptModel::copyPrompt() {
  if (desktop_.setClipboardText(skillPromptText())) {
    toasts_.present(ui::Toast{ui::TolmL10n::string("companion.onboarding.copy_prompt_success")});
    return;
  }
  copyFailed_ = true;
  Q_EMIT changed();
}

void SkillPromptModel::dismissAlert() {
  copyFailed_ = false;
  Q_EMIT changed();
}

}  // namespace varn::app
