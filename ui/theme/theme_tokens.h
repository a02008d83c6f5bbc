#pragma once
// The named metrics every view draws with instead of literal numbers: the
// theme profile, the layout tier and the spacing scale carried down the view
// tree, the shared spacing, radius, motion and elevation families, the tokens
// of each component and of Markdown, and the measure column's widths.
//
// Lengths are points, durations seconds, opacities and ratios dimensionless,
// counts integers. A value that is neither whole nor a short decimal is
// written as the design's exact fraction (40/3), so each double is the
// closest one. Each
// family is one X-macro list: the constants below and
// the table that hands them to the views (`themeNumberTable`) come from it, so
// the two cannot differ. Constants and pure functions; thread-safe.

#include <optional>
#include <span>
#include <string_view>

namespace varn::ui {

// --- Profile, tier and spacing scale -----------------------------------------

enum class ThemeProfile { dodiv, warmGray };
std::string_view rawValue(ThemeProfile profile);
// Exactly "dodiv" or "warmGray"; anything else (other case, empty) is none.
std::optional<ThemeProfile> themeProfileFromRaw(std::string_view raw);
double homeLeadingInset(ThemeProfile profile);     // 20 or 22
double homeProjectTitleGap(ThemeProfile profile);  // 11 or 12
// The palette token name of the selected-scope capsule of the profile.
std::string_view homeScopeSelectionToken(ThemeProfile profile);

enum class LayoutTier { compact, regular };
std::string_view rawValue(LayoutTier tier);
std::optional<LayoutTier> layoutTierFromRaw(std::string_view raw);
enum class SizeClass { compact, regular };
// Regular exactly for the regular size class; none and compact give compact.
LayoutTier layoutTier(std::optional<SizeClass> horizontalSizeClass);

struct SpacingTokens {
  double turnGap = 28;
  double intraTurn = 12;
  double block = 8;
  double inlineGap = 4;  // "inline" in the design; a C++ keyword here
  double tight = 6;
  double field = 10;
  double rowInset = 16;
  double section = 20;
  double popoverInset = 24;
  friend bool operator==(const SpacingTokens&, const SpacingTokens&) = default;
};

// What a view reads when no ancestor sets the value.
struct ThemeEnvironment {
  ThemeProfile profile = ThemeProfile::dodiv;
  LayoutTier tier = LayoutTier::compact;
  SpacingTokens spacing;
  friend bool operator==(const ThemeEnvironment&, const ThemeEnvironment&) = default;
};

// --- Families ------------------------------------------------------------------
// X(name, value) for lengths, durations and ratios; I(name, value) for counts.

#define VARN_UI_SPACING(X, I)                                                                              \
  X(minimumHit, 44) X(stateActionGap, 28) X(attentionDot, 8) X(statusDot, 7) X(contentHorizontalInset, 12) \
  X(contentLineGap, 4) X(contentParagraphGap, 12) X(pageHostGap, 3) X(conversationActionGap, 6)            \
  X(conversationChromeOutset, 4) X(conversationComposeGlyphHeight, 44)                                     \
  X(conversationComposeGlyphWidth, 106.0 / 3) X(conversationTitleLeadingInset, 2.0 / 3)                    \
  X(conversationTitleLineGap, 3) X(homeBarHeight, 48) X(homeBarInset, 34) X(homeBarBottom, 0)              \
  X(homeProofOffscreen, 132) X(layoutProbeMargin, 8) X(layoutProbePad, 6) X(selectorLeadingInset, 8.3)     \
  X(selectorIconTextGap, 11.3) X(selectorValueChevronGap, 9.3) X(selectorRowPitch, 48)                     \
  X(selectorPanelWidth, 280) X(selectorPanelLeading, 12) X(selectorPanelRadius, 20)                        \
  X(selectorPanelVerticalInset, 8) X(selectorPanelContentInset, 16) X(selectorOptionRowHeight, 44)         \
  X(selectorOptionVerticalInset, 6) X(selectorOptionIconSlot, 20) X(selectorOptionCheckSlot, 20)           \
  X(selectorOptionIconTextGap, 8) X(selectorOptionDetailGap, 3) X(settingsRowMinHeight, 52)                \
  X(settingsRowVerticalInset, 11) X(settingsTileSize, 29) X(sidebarChatRowMinHeight, 51)                   \
  X(sidebarChatTitleWidthFraction, 0.9) X(sidebarCreateGap, 10) X(sidebarUtilityGap, 14)                   \
  X(sidebarUtilityIconSize, 19) X(sidebarUtilityInset, 3) X(swipeBackdropInset, 24) X(swipeBadgeInset, 14)

#define VARN_UI_RADIUS(X, I)                                                                                \
  X(mini, 6) X(chip, 8) X(inlineCode, 8) X(embedded, 10) X(toolCard, 12) X(appIconPreview, 14)              \
  X(turnChangesCard, 16) X(card, 18) X(bubbleUser, 20) X(bubbleTail, 4) X(panel, 28) X(settingsTile, 6)     \
  X(layoutProbe, 6)

#define VARN_UI_MOTION(X, I)                                                                                \
  X(microFeedback, 0.15) X(swipeFeedback, 0.16) X(pressFeedback, 0.2) X(homeArchiveToggle, 0.24)            \
  X(rowRemoval, 0.25) X(sidebarReveal, 0.25) X(jumpToBottom, 0.35) X(reduceMotionCap, 0.4)                  \
  X(caretBlink, 0.5) X(activityGrow, 1.1) X(shimmerDuration, 1.5) X(breatheDuration, 2.4)                   \
  X(homeActivityRotation, 2.4) X(ambientDrift, 9)

#define VARN_UI_COMPOSER(X, I)                                                                              \
  I(maxVisibleLines, 6) X(inputMinHeight, 44) X(fallbackLineHeight, 22) X(capsuleHorizontalInset, 9)        \
  X(compactInputLeadingInset, 8) X(placeholderLeadingInset, 28) X(placeholderTopOffset, 13)                 \
  X(toolHorizontalInset, 2) X(floatHorizontalInset, 16) X(concentricButtonTrailingInset, 6)                 \
  X(providerIconGap, 5) X(attachmentPreviewSide, 96) X(replyCopyStroke, 1.53)                               \
  X(postureTransitionDuration, 0.25) X(idleHeight, 48) X(idleHorizontalInset, 34) X(idleBottomInset, 34)    \
  X(focusedHorizontalInset, 12) X(focusedBottomInset, 13) X(focusedCornerRadius, 23)                        \
  X(focusedInputHorizontalInset, 16) X(focusedInputTopInset, 5) X(focusedInputTrailingReserve, 0)           \
  X(focusedTextTopInset, 11) X(focusedTextBottomInset, 11) X(focusedToolTopInset, 0)                        \
  X(focusedToolBottomInset, 2) X(panelStrokeWidth, 1) X(panelStrokeOpacity, 0.08) X(darkPanelOpacity, 0.8) \
  X(actionGap, 4) X(actionHitSide, 22) X(actionIconSide, 20) X(actionTimeLeading, 2)                        \
  X(buttonFaceSide, 32) X(primaryActionFaceSide, 92.0 / 3) X(approvalIconSide, 20)                         \
  X(approvalIconColumn, 20) X(approvalTitlePointSize, 16) X(approvalDetailPointSize, 14)                    \
  X(approvalHeadingPointSize, 14) X(approvalRowHorizontalInset, 16) X(approvalRowVerticalInset, 14)         \
  X(approvalRowGap, 40.0 / 3) X(approvalRowMinimumLayoutHeight, 48) X(approvalGroupRadius, 28)              \
  X(approvalGroupInset, 76.0 / 3) X(approvalHeaderGroupGap, 44.0 / 3) X(approvalTouchTopReserve, 8)         \
  X(approvalStableProjectionMinimum, 0.95) X(approvalTerminalGlyphScale, 0.4)                               \
  X(approvalHandWidthRatio, 14.0 / 15) X(approvalHandHeightRatio, 61.0 / 60)                                \
  X(approvalHandBaselineRatio, 1.0 / 30) X(approvalSheetInset, 8) X(approvalSheetRadius, 34)                \
  X(approvalSheetToolOverlap, 12) X(approvalSheetTopPadding, 24) X(approvalSheetBottomPadding, 16)          \
  X(effortGlyphSide, 24) X(effortGlyphStroke, 1.75) X(effortNeedleStroke, 2) X(effortKnobSide, 48)          \
  X(effortTrackHeight, 70) X(effortDotSide, 12) X(effortRingWidth, 4) X(effortHorizontalInset, 45)          \
  X(effortTitleGap, 20) X(effortTitleHitPadding, 10) X(effortBlurHeight, 340) X(draftSettingsDetent, 491)   \
  X(draftSettingsHeaderSpacing, 13) X(draftSettingsGroupSpacing, 35) X(draftSettingsRowHeight, 51)          \
  X(draftSettingsInset, 21) X(draftSettingsRowInset, 19) X(draftSettingsRowRadius, 24)                      \
  X(draftSettingsSheetRadius, 36) X(dictationGlyphSide, 24) X(dictationGlyphStroke, 2) X(waveformBarSide, 3) \
  X(waveformBarGap, 3) X(waveformBarMinHeight, 9) X(waveformBarMaxHeight, 28) X(fileChipGap, 4)             \
  X(fileChipHorizontalInset, 12) X(fileChipVerticalInset, 8) X(fileChipLabelStatsGap, 12)                   \
  X(fileChipStatGap, 4) X(fileChipHaloRadius, 12) X(fileChipHaloOffsetY, 4.0 / 3) X(planGlyphSide, 20)      \
  X(planGlyphStroke, 1.8) X(planTrailingInset, 6) X(planCloseHitExpansion, 11) X(plusPopoverWidth, 268)     \
  X(plusPopoverLeading, 12) X(plusPopoverRadius, 26) X(plusPopoverBottomInset, 86)                          \
  I(queuedBubbleMaxLines, 4) X(queuedBubbleLeadingReserve, 48) X(queuedChipIconGap, 5)                      \
  X(queuedTextBubbleRadius, 12) X(queuedTailRestingClearance, 7) X(queuedPhotoSummaryRadius, 24)            \
  X(queuedPhotoOnlyVerticalPadding, 11) X(queuedMixedPhotoHorizontalPadding, 16.5)                          \
  X(queuedMixedPhotoVerticalPadding, 12) X(queuedMixedPhotoLineGap, 4.67) X(queuedMixedPhotoOuterInset, 32) \
  X(skillHorizontalInset, 6) X(skillIconMaxSide, 12) X(skillIconNameGap, 3) X(skillIconVerticalClearance, 6) \
  X(skillNameMaxWidth, 210)

#define VARN_UI_PLAN_CARD(X, I)                                                                             \
  X(radius, 24) X(inset, 16) X(headerHeight, 24) X(headerGap, 16) X(headerContentGap, 8)                    \
  X(headerGlyphOffset, 0) X(headerLabelOffset, 0) X(glyphSize, 20) X(titleSize, 21) X(bodyGap, 12)          \
  X(actionHit, 48) X(actionGlyphSize, 15.5) X(actionOutset, 10.5) X(actionVerticalOffset, 4.0 / 3)

#define VARN_UI_PLAN_READER(X, I)                                                                           \
  X(toolbarHeight, 50) X(toolbarInset, 15) X(controlVisualSize, 42) X(closeGlyphSize, 18) X(glyphSize, 18.5) \
  X(documentInset, 28) X(documentTopInset, 25) X(bodyGap, 12)

#define VARN_UI_PLAN_SHEET(X, I)                                                                            \
  X(radius, 24) X(topInset, 16) X(bottomInset, 13) X(horizontalInset, 16) X(dockBottomGap, 8)               \
  X(dividerHeight, 1.0 / 3) X(noteTopGap, 6) X(noteGap, 11) X(noteGlyphWidth, 20)                           \
  X(actionHorizontalInset, 16) X(actionMinimumWidth, 64) X(actionVisualHeight, 36)

#define VARN_UI_PERMISSION(X, I)                                                                            \
  X(dockRadius, 24) X(dockHorizontalInset, 20) X(dockContentInset, 20) X(dockTopContentInset, 12)           \
  X(dockBottomGap, 8) X(previewRadius, 8) X(actionGap, 2) X(actionFaceInset, 10.0 / 3)

#define VARN_UI_CONTROL_ROW(X, I)                                                                           \
  X(homeLeadingInset, 20) X(homeProjectTitleGap, 11) X(iconTextGap, 8) X(trailingInset, 8) X(verticalInset, 16)
#define VARN_UI_CONTROL_HOME_THREAD(X, I)                                                                   \
  X(minimumRowHeight, 154.0 / 3) X(statusGap, 16) X(statusTrailingPadding, 12) X(archiveTrailingInset, 10)  \
  X(ringDiameter, 14) X(ringStroke, 1.5) X(ringStart, 0.08) X(ringEnd, 0.95) X(unreadDotNudge, 2.0 / 3)
#define VARN_UI_CONTROL_HOME_PROJECT(X, I)                                                                  \
  X(folderGlyphSize, 22) X(folderClosedPointSize, 18) X(folderStroke, 11.0 / 6) X(composeGlyphSize, 50.0 / 3) \
  X(composeStroke, 1.5)
#define VARN_UI_CONTROL_HOME_SCOPE(X, I)                                                                    \
  X(leadingInset, 16) X(topInset, 12) X(horizontalContentInset, 16) X(verticalContentInset, 3)              \
  X(statusDiameter, 5.5)
#define VARN_UI_CONTROL_HOME_SEARCH(X, I)                                                                   \
  X(minimumHeight, 44) X(horizontalInset, 20) X(leadingContentInset, 38.0 / 3) X(trailingContentInset, 5)   \
  X(iconTextGap, 8) X(scopeTopInset, 16) X(iconPointSize, 17.5) X(closePointSize, 18.5) X(clearPointSize, 20.5)
#define VARN_UI_CONTROL_CONVERSATION(X, I)                                                                  \
  X(composeGlyphSize, 73.0 / 3) X(composeStroke, 7.0 / 3) X(composeTopInset, 2.0 / 3) X(moreCanvasWidth, 24) \
  X(moreCanvasHeight, 8) X(moreDotSide, 4.35) X(moreDotStride, 70.0 / 9) X(moreCenterX, 2.0 / 3)            \
  X(moreCenterY, 1.0 / 3)
#define VARN_UI_CONTROL_TEXT_INPUT(X, I) X(searchCapsuleInset, 12)

#define VARN_UI_TIMELINE(X, I)                                                                              \
  X(headerTopGap, 34) X(messageTopGap, 16) X(directReplyTopGap, 17) X(disclosureTopGap, 8)                  \
  X(hairlineTopGap, 10) X(contentTopInset, 35.0 / 3) X(collapsedDividerTopGap, 8) X(collapsedDividerBottomGap, 2) \
  X(chipIconSide, 18) X(chipLabelGap, 8) X(summaryIconSide, 20) X(subagentChipBottomInset, 12)              \
  X(userBubbleMaxWidth, 307) X(userBubbleHorizontalInset, 15) X(userBubbleVerticalInset, 12)                \
  X(userBubbleLineGap, 16.0 / 3) X(userBubbleBaselineInset, 5.0 / 12) X(userBubbleReadFullGap, 5)

#define VARN_UI_TOOL_CARD_SHELL(X, I)                                                                       \
  X(cornerRadius, 16) X(borderWidth, 0.5) X(inset, 16) X(topInset, 41.0 / 3) X(bottomInset, 14) X(titleGap, 12) \
  X(statusGap, 24) X(scrollableStatusGap, 12) X(iconSide, 19) X(iconDrawingSide, 17.2) X(iconStrokeWidth, 1.57) \
  X(bodyPointSize, 14) X(outputGap, 10) X(outputLineGap, 1.0 / 3) I(outputViewportRows, 8)                  \
  X(outputViewportHeight, 421.0 / 3)

#define VARN_UI_DIFF_VIEWER(X, I) X(codeRowMinimumHeight, 58.0 / 3) X(hunkHeaderMinimumHeight, 89.0 / 3)

// The opacities the views draw with:
//   pressed 0.7 a pressed control; disabled 0.5; dimmed 0.4 a card's actions
//   its card dims; unreachable 0.35 a page or step that cannot be reached;
//   disabledChip 0.55 a host chip of a host that is off; locked 0.45 a
//   new-thread row not yet unlocked; secondaryInk 0.6 a subtitle on a
//   selector panel; softLabel 0.8 the bubble's "read full"; veiled 0.2 what an
//   open panel or a moving thumb covers; band 0.25 a shimmer band; stepMark
//   0.5 a progress step's dot; restingDot 0.35 a busy dot between pulses;
//   spokeStep 0.1 how much each spoke of the spinner fades after the last;
//   pulseLow 0.72 where a row's live pulse starts; breatheLow 0.4 the low
//   point of home's breathing dot.
#define VARN_UI_OPACITY(X, I)                                                                            \
  X(pressed, 0.7) X(disabled, 0.5) X(dimmed, 0.4) X(unreachable, 0.35) X(disabledChip, 0.55)            \
  X(locked, 0.45) X(secondaryInk, 0.6) X(softLabel, 0.8) X(veiled, 0.2) X(band, 0.25) X(stepMark, 0.5)  \
  X(restingDot, 0.35) X(spokeStep, 0.1) X(pulseLow, 0.72) X(breatheLow, 0.4)

// The ring around what holds the keyboard focus: its stroke, how far it
// stands outside the item, the corner of an item that names none.
#define VARN_UI_FOCUS_RING(X, I) X(width, 2) X(outset, 2) X(radius, 8)
#define VARN_UI_PAGE_STATUS(X, I) X(horizontalInset, 16) X(textGap, 6) X(actionGap, 28)
#define VARN_UI_PROVISIONING(X, I) X(contentInset, 28) X(contentGap, 16)

#define VARN_UI_MD_PARAGRAPH(X, I)                                                                          \
  X(pointSize, 17) X(lineGap, 16.0 / 3) X(topGap, 28) X(bottomGap, 12) X(afterHeadingGap, 38.0 / 3)
#define VARN_UI_MD_CODE_BLOCK(X, I)                                                                         \
  X(topGap, 8) X(inset, 12) X(horizontalInset, 16) X(cornerRadius, 8) X(cardCorner, 24) X(borderWidth, 1)   \
  X(fontScale, 0.85) X(languagePointSize, 12) X(headerTopInset, 2) X(headerTrailingInset, 6)                \
  X(bodyTopInset, 1) X(bodyBottomInset, 18) X(referenceHeaderTopInset, 1)                                   \
  X(referenceHeaderTrailingInset, 16.0 / 3) X(referenceBodyTopInset, 5.0 / 3)                               \
  X(referenceBodyBottomInset, 55.0 / 3) X(plainHeaderTopInset, 7.0 / 3) X(plainHorizontalInset, 12)         \
  X(plainBodyTopInset, 38.0 / 3) X(plainBodyBottomInset, 26)
#define VARN_UI_MD_BLOCKQUOTE(X, I) X(paragraphGap, 20) X(bottomGap, 25)
#define VARN_UI_MD_BLOCKQUOTE_MARKER(X, I) X(width, 4) X(contentGap, 15)
#define VARN_UI_MD_LIST(X, I)                                                                               \
  X(itemTopGap, 4) X(bottomGap, 12) X(markerPointSize, 6) X(markerColumnEm, 7.0 / 6) X(markerTrailingInset, 10.0 / 3)
#define VARN_UI_MD_TABLE(X, I)                                                                              \
  X(topGap, 15) X(cornerRadius, 8) X(cellMaxWidth, 320) X(overflowHorizontalInset, 10) X(ruleThickness, 0.5) \
  X(ruleOuterInsetPixels, 1) X(shortColumnContentGap, 8)
#define VARN_UI_MD_TABLE_HEADER_CELL(X, I)                                                                  \
  X(verticalInset, 13.5) X(bottomInset, 12.5) X(horizontalInset, 0) X(fontScale, 14.0 / 17)
#define VARN_UI_MD_TABLE_BODY_CELL(X, I)                                                                    \
  X(topInset, 13.5) X(bottomInset, 12.5) X(horizontalInset, 0) X(fontScale, 14.0 / 17)
#define VARN_UI_MD_THEMATIC_BREAK(X, I) X(thickness, 1) X(verticalGap, 16)
#define VARN_UI_MD_USER_BUBBLE(X, I)                                                                        \
  X(paragraphLineGap, 14.0 / 3) X(headingTopInset, -2) X(headingBottomGap, 9) X(codeBottomGap, 9)            \
  X(tableBottomGap, 10) X(tableRowHeight, 45)
#define VARN_UI_MD_CODE_SPAN(X, I) X(fontScale, 16.0 / 17)

#define VARN_UI_MEASURE(X, I) X(regularContentMaxWidth, 435) X(regularBarControlMaxWidth, 380)

// Every family: its name in QML (Theme.tokens.<name>: the dotted name without
// its dots), its dotted name for the views and its list.
#define VARN_UI_THEME_FAMILIES(F)                                                         \
  F(spacing, Spacing, "Spacing", VARN_UI_SPACING)                                         \
  F(radius, Radius, "Radius", VARN_UI_RADIUS)                                             \
  F(motion, Motion, "Motion", VARN_UI_MOTION)                                             \
  F(composer, Composer, "Composer", VARN_UI_COMPOSER)                                     \
  F(plan_card, PlanCard, "PlanCard", VARN_UI_PLAN_CARD)                                   \
  F(plan_reader, PlanReader, "PlanReader", VARN_UI_PLAN_READER)                           \
  F(plan_sheet, PlanSheet, "PlanSheet", VARN_UI_PLAN_SHEET)                               \
  F(permission, Permission, "Permission", VARN_UI_PERMISSION)                             \
  F(control_row, ControlRow, "Control.Row", VARN_UI_CONTROL_ROW)                          \
  F(control_home_thread, ControlHomeThread, "Control.HomeThread", VARN_UI_CONTROL_HOME_THREAD) \
  F(control_home_project, ControlHomeProject, "Control.HomeProject", VARN_UI_CONTROL_HOME_PROJECT) \
  F(control_home_scope, ControlHomeScope, "Control.HomeScope", VARN_UI_CONTROL_HOME_SCOPE) \
  F(control_home_search, ControlHomeSearch, "Control.HomeSearch", VARN_UI_CONTROL_HOME_SEARCH) \
  F(control_conversation, ControlConversation, "Control.Conversation", VARN_UI_CONTROL_CONVERSATION) \
  F(control_text_input, ControlTextInput, "Control.TextInput", VARN_UI_CONTROL_TEXT_INPUT) \
  F(timeline, Timeline, "Timeline", VARN_UI_TIMELINE)                                     \
  F(tool_card_shell, ToolCardShell, "ToolCard.Shell", VARN_UI_TOOL_CARD_SHELL)            \
  F(diff_viewer, DiffViewer, "DiffViewer", VARN_UI_DIFF_VIEWER)                           \
  F(opacity, Opacity, "Opacity", VARN_UI_OPACITY)                                         \
  F(focus_ring, FocusRing, "FocusRing", VARN_UI_FOCUS_RING)                              \
  F(page_status, PageStatus, "PageStatus", VARN_UI_PAGE_STATUS)                           \
  F(provisioning, Provisioning, "Provisioning", VARN_UI_PROVISIONING)                     \
  F(md_paragraph, MarkdownBlockParagraph, "Markdown.Block.Paragraph", VARN_UI_MD_PARAGRAPH) \
  F(md_code_block, MarkdownBlockCodeBlock, "Markdown.Block.CodeBlock", VARN_UI_MD_CODE_BLOCK) \
  F(md_blockquote, MarkdownBlockBlockquote, "Markdown.Block.Blockquote", VARN_UI_MD_BLOCKQUOTE) \
  F(md_blockquote_marker, MarkdownBlockBlockquoteMarker, "Markdown.Block.Blockquote.Marker", VARN_UI_MD_BLOCKQUOTE_MARKER) \
  F(md_list, MarkdownBlockList, "Markdown.Block.List", VARN_UI_MD_LIST)                   \
  F(md_table, MarkdownBlockTable, "Markdown.Block.Table", VARN_UI_MD_TABLE)               \
  F(md_table_header_cell, MarkdownBlockTableHeaderCell, "Markdown.Block.Table.HeaderCell", VARN_UI_MD_TABLE_HEADER_CELL) \
  F(md_table_body_cell, MarkdownBlockTableBodyCell, "Markdown.Block.Table.BodyCell", VARN_UI_MD_TABLE_BODY_CELL) \
  F(md_thematic_break, MarkdownBlockThematicBreak, "Markdown.Block.ThematicBreak", VARN_UI_MD_THEMATIC_BREAK) \
  F(md_user_bubble, MarkdownBlockUserBubble, "Markdown.Block.UserBubble", VARN_UI_MD_USER_BUBBLE) \
  F(md_code_span, MarkdownInlineCodeSpan, "Markdown.Inline.CodeSpan", VARN_UI_MD_CODE_SPAN) \
  F(measure, Measure, "Measure", VARN_UI_MEASURE)

#define VARN_UI_DOUBLE_CONSTANT(name, value) inline constexpr double name = (value);
#define VARN_UI_INT_CONSTANT(name, value) inline constexpr int name = (value);
#define VARN_UI_FAMILY_NAMESPACE(ns, qml, dotted, LIST) \
  namespace ns {                                   \
  LIST(VARN_UI_DOUBLE_CONSTANT, VARN_UI_INT_CONSTANT) \
  }
namespace tokens {
VARN_UI_THEME_FAMILIES(VARN_UI_FAMILY_NAMESPACE)
}  // namespace tokens
#undef VARN_UI_FAMILY_NAMESPACE
#undef VARN_UI_INT_CONSTANT
#undef VARN_UI_DOUBLE_CONSTANT

namespace tokens {
// The two spacing presets of the environment's scale.
inline constexpr SpacingTokens varnSpacing{28, 12, 8, 4, 6, 10, 16, 20, 24};
inline constexpr SpacingTokens compactSpacing{16, 8, 6, 4, 6, 10, 16, 20, 24};

// The smaller of w × 0.72 and 320; a not-a-number width gives 320.
double sidebarWidth(double availableWidth);
// 1 / max(scale, 1): one physical pixel; a not-a-number scale gives 1.
double dockBorderWidth(double displayScale);

// Level functions compare for equality only: 0, negative and deeper levels
// take the last value.
double headingPointSize(int level);  // 22, 20, else 17
double headingTopGap(int level);     // 24, else 9
double headingBottomGap(int level);  // 17, else 9
std::string_view listMarkerSymbol(int level);  // "circle.fill", "circle", else "square.fill"
}  // namespace tokens

// --- Measure column ------------------------------------------------------------

// 435 on the regular tier, none (not 0) on the compact one.
std::optional<double> maxContentWidth(LayoutTier tier);
// 380 on the regular tier, none on the compact one.
std::optional<double> barControlMaxWidth(LayoutTier tier);
// The attention card's width: a bad width (not a number, infinite, negative)
// is 0; 76 or more loses 32; at most 560; at most 435 on the regular tier.
double attentionCardWidth(LayoutTier tier, double availableWidth);

// --- The table handed to the views ---------------------------------------------

struct NamedThemeNumber {
  std::string_view family;  // "Spacing", "Markdown.Block.Table.HeaderCell", ...
  std::string_view name;
  double value;
};
std::span<const NamedThemeNumber> themeNumberTable();

}  // namespace varn::ui
