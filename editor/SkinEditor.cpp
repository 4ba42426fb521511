#include "editor/SkinEditor.h"

#include "editor/SkinImageStore.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterTable.h"

#include <SkinLayout.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane
{

namespace
{

const juce::Identifier analyzerProperty{"analyzer"};
const juce::Identifier histSpanProperty{"histSpan"};

constexpr int defaultEditorWidth = 1159; // the panel at half its pixel size
constexpr double panelWidth = skin::panelWidth;
constexpr double panelRows = skin::panelHeight;
constexpr double analyzerRows = skin::analyzerStrip.h;

juce::Rectangle<float> toRect(const skin::Rect& r)
{
    return {r.x, r.y, r.w, r.h};
}

const skin::ButtonPlace& buttonPlace(const char* name)
{
    for (const auto& place : skin::buttons)
        if (std::strcmp(place.name, name) == 0)
            return place;
    jassertfalse; // every button the editor makes is in the layout
    return skin::buttons[0];
}

int editorHeight(bool analyzerShown, int width)
{
    return juce::roundToInt((panelRows + (analyzerShown ? analyzerRows : 0.0)) * width / panelWidth);
}

constexpr double slowStepSeconds = 0.2; // readout statistics and the preset's modified mark

// The framework shows a tooltip only while the process counts as the foreground application,
// which on Linux means one of its own windows has had the keyboard focus. A plug-in's editor sits
// inside the host's window and takes no focus, so its tooltips would never show: here the mouse
// resting over the editor is enough.
class EditorTooltipWindow : public juce::TooltipWindow
{
  public:
    using juce::TooltipWindow::TooltipWindow;

    juce::String getTipFor(juce::Component& c) override
    {
        if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() ||
            c.isCurrentlyBlockedByAnotherModalComponent())
            return {};
        auto* client = dynamic_cast<juce::TooltipClient*>(&c);
        return client != nullptr ? client->getTooltip() : juce::String();
    }
};

} // namespace

SkinEditor::SkinEditor(KorvaneProcessor& processorToEdit)
    : juce::AudioProcessorEditor(processorToEdit), processor_(processorToEdit),
      skinImages_(SkinImageStore::shared()), typeface_(skinImages_->typeface()),
      vuFaceRect_(toRect(skin::vuFace)),
      // A new reader lets go of the transients captured before any editor was open.
      telemetryReader_(TelemetryReader::shared(processorToEdit.telemetry)),
      historyView_(telemetryReader_->history()),
      transientView_(SoundSettings::of(processorToEdit.parameters)),
      frameClock_([this](const FrameClock::Frame& frame) { onFrame(frame); }), skinText_(typeface_)
{
    presetMenuLookAndFeel_ = std::make_unique<PresetMenuLnf>(typeface_);

    seenStateLoads_ = telemetryReader_->stateLoads();
    telemetryReader_->addTransientView(transientView_);
    presetStore_ = std::make_unique<PresetStore>(processor_.parameters);
    presetStore_->onSelectionChanged = [this]
    {
        backgroundDirty_ = true;
        repaint();
    };
    presetStore_->onModifiedChanged = [this]
    {
        backgroundDirty_ = true;
        repaintPanelArea(toRect(skin::presetBar));
    };

    // Decoded and resampled once per process and scale, for every editor open.
    for (int i = 0; i < skin::numImages; ++i)
        images_[static_cast<std::size_t>(i)] = ScaledImage(skinImages_, i);

    for (int i = 0; i < numKnobs; ++i)
        configureKnob(knobs_[static_cast<std::size_t>(i)], i);
    knobs_[scfHzKnob].enablerID = ids::scf;
    knobs_[extDbKnob].enablerID = ids::ext;

    attachChoiceButtons(ratioButtons_, skin::ratioLabels, ratioAttachment_, ids::ratio, {});
    attachChoiceButtons(meterButtons_, skin::meterLabels, meterAttachment_, ids::meter,
                        [this](int index)
                        {
                            meterMode_ = index;
                            // The meter's title is printed in the background.
                            backgroundDirty_ = true;
                            repaint();
                        });

    setUpButton(bypassButton_, "bypass", {});
    attachSwitch(bypassButton_, bypassAttachment_, ids::bypass);
    setUpButton(matchButton_, "match", "MATCH");
    attachSwitch(matchButton_, matchAttachment_, ids::match);
    setUpButton(trackButton_, "track", "TRACK");
    attachSwitch(trackButton_, trackAttachment_, ids::track);
    trackButton_.setTooltip("Lit: Track, under 0.1 ms latency. Off: Mix, the full linear-phase path.");
    setUpButton(hfButton_, "hf", {});
    attachSwitch(hfButton_, hfAttachment_, ids::hf);
    setUpButton(punchButton_, "punch", {});
    attachSwitch(punchButton_, punchAttachment_, ids::punch);
    setUpButton(scfButton_, "scf", {});
    attachSwitch(scfButton_, scfAttachment_, ids::scf);
    setUpButton(extButton_, "ext", {});
    attachSwitch(extButton_, extAttachment_, ids::ext);

    setUpButton(linkButton_, "link", {});
    linkButton_.setTitle(params::link.name);
    linkButton_.onClick = [this]
    { linkAttachment_->setValueAsCompleteGesture(linkButton_.getToggleState() ? 0.0f : 1.0f); };
    linkAttachment_ = std::make_unique<juce::ParameterAttachment>(
        *processor_.parameters.getParameter(ids::link), [this](float value)
        { linkButton_.setToggleState(juce::roundToInt(value) == 1, juce::dontSendNotification); });
    linkAttachment_->sendInitialUpdate();

    // The needle starts at rest on the current reading instead of swinging up on opening.
    vuMeter_.placeAtRest(needleTarget());
    knobEnableBits_ = (isSwitchOff(ids::scf) ? 1 : 0) | (isSwitchOff(ids::ext) ? 2 : 0);

    const auto& state = processor_.parameters.state;
    analyzerVisible_ = static_cast<bool>(state.getProperty(analyzerProperty, false));
    histSpan_ = readHistorySpan(state);

    // Every pixel is painted: the window need not clear behind the editor.
    setOpaque(true);
    setSize(defaultEditorWidth, editorHeight(analyzerVisible_, defaultEditorWidth));

    addMouseListener(&tooltipHover_, true);

    frameClock_.start(*this, FrameClock::timerOnlyRequested());
}

SkinEditor::~SkinEditor()
{
    frameClock_.stop();
    removeMouseListener(&tooltipHover_);
    telemetryReader_->removeTransientView(transientView_);
    // An open preset menu draws with this editor's look, which goes with it.
    if (presetStore_->isPresetMenuOpen())
        juce::PopupMenu::dismissAllActiveMenus();
}

void SkinEditor::configureKnob(HitKnob& knob, int layoutIndex)
{
    const auto& place = skin::knobs[layoutIndex];
    knob.centre = {place.centre.x, place.centre.y};
    knob.startAngle = place.startAngle;
    knob.endAngle = place.endAngle;
    knob.hitRadius = place.hitRadius;
    knob.sprite = &images_[static_cast<std::size_t>(place.sprite)];
    knob.spritePivot = {place.pivot.x, place.pivot.y};

    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setRotaryParameters(place.startAngle, place.endAngle, true);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    knob.setPopupDisplayEnabled(true, true, this, 2000);
    knob.onValueChange = [this, &knob] { repaint(toComponentArea(knob.spriteArea()).expanded(1)); };
    addAndMakeVisible(knob);

    knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        processor_.parameters, place.name, knob);
    if (auto* parameter = processor_.parameters.getParameter(place.name))
    {
        knob.setTitle(parameter->getName(64)); // what a screen reader announces
        const auto& range = parameter->getNormalisableRange();
        const float byDefault = range.snapToLegalValue(
            range.convertFrom0to1(juce::jlimit(0.0f, 1.0f, parameter->getDefaultValue())));
        knob.setDoubleClickReturnValue(true, byDefault, juce::ModifierKeys::altModifier);
    }
}

void SkinEditor::setUpButton(ImgButton& button, const char* layoutName, const juce::String& label)
{
    const auto& place = buttonPlace(layoutName);
    button.litImage = &images_[static_cast<std::size_t>(place.litImage)];
    button.unlitImage = &images_[static_cast<std::size_t>(place.litImage + 1)];
    button.label = label;
    button.owner = this;
    button.setClickingTogglesState(false);
    // A clicked button would keep the keyboard focus, invisibly, and a later Return (or a host's
    // key meant for its transport) would toggle it: the switches take no keyboard focus at all.
    button.setWantsKeyboardFocus(false);
    button.setMouseClickGrabsKeyboardFocus(false);
    buttonCentres_[&button] = {place.centre.x, place.centre.y};
    addAndMakeVisible(button);
}

void SkinEditor::attachChoiceButtons(std::span<ImgButton> buttons, const char* const* labels,
                                     std::unique_ptr<juce::ParameterAttachment>& slot,
                                     const char* parameterID, std::function<void(int)> afterChange)
{
    const auto* spec = params::find(parameterID);
    jassert(spec != nullptr && spec->choices.size() == buttons.size());
    const int last = static_cast<int>(buttons.size()) - 1;
    for (int i = 0; i <= last; ++i)
    {
        auto& button = buttons[static_cast<std::size_t>(i)];
        setUpButton(button, (parameterID + juce::String(i)).toRawUTF8(), labels[i]);
        button.setTitle(juce::String(spec->name) + " " + spec->choices[static_cast<std::size_t>(i)]);
        button.onClick = [&slot, i] { slot->setValueAsCompleteGesture(static_cast<float>(i)); };
    }
    slot = std::make_unique<juce::ParameterAttachment>(
        *processor_.parameters.getParameter(parameterID),
        [buttons, last, afterChange = std::move(afterChange)](float value)
        {
            const int index = juce::jlimit(0, last, juce::roundToInt(value));
            for (int i = 0; i <= last; ++i)
                buttons[static_cast<std::size_t>(i)].setToggleState(index == i, juce::dontSendNotification);
            if (afterChange)
                afterChange(index);
        });
    slot->sendInitialUpdate();
}

void SkinEditor::attachSwitch(ImgButton& button,
                              std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>& slot,
                              const char* parameterID)
{
    button.setClickingTogglesState(true);
    if (const auto* spec = params::find(parameterID))
        button.setTitle(spec->name);
    slot = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(processor_.parameters,
                                                                                  parameterID, button);
}

void SkinEditor::resized()
{
    const float s = skinScale();
    for (auto& knob : knobs_)
    {
        const float r = knob.hitRadius;
        knob.setBounds(juce::roundToInt(s * knob.centre.x - s * r),
                       juce::roundToInt(s * knob.centre.y - s * r), juce::roundToInt(2.0f * s * r),
                       juce::roundToInt(2.0f * s * r));
    }
    for (auto& [button, centre] : buttonCentres_)
    {
        const float w =
            s * static_cast<float>(std::max(button->litImage->getWidth(), button->unlitImage->getWidth()));
        const float h =
            s * static_cast<float>(std::max(button->litImage->getHeight(), button->unlitImage->getHeight()));
        button->setBounds(juce::roundToInt(s * centre.x - w / 2.0f),
                          juce::roundToInt(s * centre.y - h / 2.0f), juce::roundToInt(w),
                          juce::roundToInt(h));
    }
    backgroundDirty_ = true;
}

juce::Point<float> SkinEditor::toPanel(juce::Point<float> componentPoint) const noexcept
{
    return componentPoint / skinScale();
}

juce::Rectangle<int> SkinEditor::toComponentArea(juce::Rectangle<float> panelArea) const noexcept
{
    return (panelArea * skinScale()).getSmallestIntegerContainer();
}

void SkinEditor::repaintPanelArea(juce::Rectangle<float> panelArea)
{
    // Grown by 2 on the left and top and by 4 in size, so antialiased edges are repainted too.
    const float s = skinScale();
    repaintFrameArea({juce::roundToInt(panelArea.getX() * s - 2.0f),
                      juce::roundToInt(panelArea.getY() * s - 2.0f),
                      std::max(0, juce::roundToInt(panelArea.getWidth() * s + 4.0f)),
                      std::max(0, juce::roundToInt(panelArea.getHeight() * s + 4.0f))});
}

void SkinEditor::repaintFrameArea(juce::Rectangle<int> area)
{
    frameRepaints_.add(area);
    repaint(area);
}

const SkinEditor::HotZone* SkinEditor::hotZoneAt(juce::Point<float> p) const
{
    for (const auto& zone : hotZones_)
        if (juce::Rectangle<float>(zone.x, zone.y, zone.w, zone.h).contains(p))
            return &zone;
    return nullptr;
}

bool SkinEditor::isClickableAt(juce::Point<float> p) const
{
    if (hotZoneAt(p) != nullptr || toRect(skin::analyzerToggle).contains(p) ||
        toRect(skin::presetBar).contains(p))
        return true;
    if (!analyzerVisible_)
        return vuFaceRect_.contains(p);
    if (toRect(skin::holdToggle).contains(p))
        return true;
    return std::any_of(std::begin(skin::spanButtons), std::end(skin::spanButtons),
                       [&](const skin::SpanButton& b) { return toRect(b.rect).contains(p); });
}

void SkinEditor::mouseMove(const juce::MouseEvent& e)
{
    setMouseCursor(isClickableAt(toPanel(e.position)) ? juce::MouseCursor::PointingHandCursor
                                                      : juce::MouseCursor::NormalCursor);
}

void SkinEditor::mouseDown(const juce::MouseEvent& e)
{
    const auto p = toPanel(e.position);
    if (const auto* zone = hotZoneAt(p))
    {
        // One gesture per click, so a host records the jump as one automation change.
        const juce::Slider::ScopedDragNotification gesture(*zone->knob);
        zone->knob->setValue(zone->knob->proportionOfLengthToValue(zone->proportion),
                             juce::sendNotificationSync);
        return;
    }
    if (const auto bar = toRect(skin::presetBar); bar.contains(p))
    {
        if (p.x < bar.getX() + 48.0f)
            presetStore_->stepPreset(-1);
        else if (p.x > bar.getRight() - 48.0f)
            presetStore_->stepPreset(+1);
        else
            showPresetMenu();
        return;
    }
    if (toRect(skin::analyzerToggle).contains(p))
    {
        setAnalyzerVisible(!analyzerVisible_);
        return;
    }
    if (analyzerVisible_)
    {
        if (toRect(skin::holdToggle).contains(p))
        {
            transientView_.setHold(!transientView_.isHeld());
            backgroundDirty_ = true;
            repaint();
            return;
        }
        for (const auto& span : skin::spanButtons)
            if (toRect(span.rect).contains(p))
            {
                histSpan_ = span.seconds;
                processor_.parameters.state.setProperty(histSpanProperty, histSpan_, nullptr);
                backgroundDirty_ = true;
                repaint();
                return;
            }
        return;
    }
    if (vuFaceRect_.contains(p))
    {
        vuDisplayMode_ = (vuDisplayMode_ + 1) % 3;
        backgroundDirty_ = true;
        repaint();
    }
}

void SkinEditor::setAnalyzerVisible(bool visible)
{
    analyzerVisible_ = visible;
    processor_.parameters.state.setProperty(analyzerProperty, visible, nullptr);
    setSize(getWidth(), editorHeight(visible, getWidth()));
    backgroundDirty_ = true;
    repaint();
}

int SkinEditor::readHistorySpan(const juce::ValueTree& state)
{
    const juce::var value = state.getProperty(histSpanProperty);
    // A restored state holds its properties as text.
    if (value.isString())
    {
        const auto text = value.toString().trim();
        return text == "5" ? 5 : text == "20" ? 20 : 10;
    }
    if (value.isInt() || value.isInt64() || value.isDouble())
    {
        const double seconds = value;
        return seconds == 5.0 ? 5 : seconds == 20.0 ? 20 : 10;
    }
    return 10;
}

bool SkinEditor::isSwitchOff(const juce::String& parameterID) const
{
    const auto* raw = processor_.parameters.getRawParameterValue(parameterID);
    return raw != nullptr && raw->load() < 0.5f;
}

double SkinEditor::needleTarget() const
{
    return VuMeter::needleTarget(meterMode_, telemetryReader_->meterDb(), vuLevel());
}

// ---------------------------------------------------------------------------------------------
// Per-frame update.

void SkinEditor::advanceFrame(double frameTime, double now)
{
    frameClock_.advanceFrame(frameTime, now);
}

void SkinEditor::reloadState()
{
    presetStore_->restorePresetSelection();
    const auto& state = processor_.parameters.state;
    histSpan_ = readHistorySpan(state);
    if (const bool wanted = state.getProperty(analyzerProperty, false); wanted != analyzerVisible_)
        setAnalyzerVisible(wanted);
    backgroundDirty_ = true;
    repaintFrameArea(getLocalBounds());
}

void SkinEditor::TooltipHover::mouseEnter(const juce::MouseEvent&)
{
    inside = true;
    if (editor.tooltipWindow_ == nullptr)
        editor.tooltipWindow_ = std::make_unique<EditorTooltipWindow>(&editor);
}

void SkinEditor::onFrame(const FrameClock::Frame& frame)
{
    frameRepaints_.clear();
    auto& reader = *telemetryReader_;

    // Asked of the mouse events seen, not of isMouseOver, which asks the window system.
    if (tooltipWindow_ != nullptr && !tooltipHover_.inside)
        tooltipWindow_.reset();

    // A host loaded a project or recalled a state: span, analyzer and preset follow it now.
    if (const int loads = reader.stateLoads(); loads != seenStateLoads_)
    {
        seenStateLoads_ = loads;
        reloadState();
    }

    // Greyed knob bodies and scales live in the background: render it again when a switch flips,
    // whether by a click, automation or a preset.
    if (const int bits = (isSwitchOff(ids::scf) ? 1 : 0) | (isSwitchOff(ids::ext) ? 2 : 0);
        bits != knobEnableBits_)
    {
        knobEnableBits_ = bits;
        backgroundDirty_ = true;
        repaintFrameArea(getLocalBounds());
    }

    // Telemetry intake, the only place it is drained: history points into the ring, transients to
    // the transient view, the level accumulators into the mean output level.
    reader.poll();
    historyView_.advanceHistory(frame.dt);
    vuMeter_.refreshMarker(reader.history());
    transientView_.pollTransients(frame.now);

    // Five times a second (and at once should the clock step back): the preset's modified mark,
    // since parameters move by host automation too, unseen here; then the readouts' statistics.
    if (!(frame.now - lastSlowStepTime_ < slowStepSeconds && frame.now >= lastSlowStepTime_))
    {
        lastSlowStepTime_ = frame.now;
        presetStore_->updatePresetModified();
        historyView_.updateHistoryStats(histSpan_);
    }

    // The needle moves every frame, whatever the window shows.
    vuMeter_.advance(needleTarget(), frame.dt);

    transientView_.checkSettings(SoundSettings::of(processor_.parameters), frame.now);

    // Each moving region is repainted when what it shows has changed since the last frame: the
    // needle or the marker moved, the history scrolled or took points, a readout's text, a capture
    // or a fade's opacity changed. A region whose picture is the same would paint the same pixels.
    repaintOnChange(shownVuWindow_, vuWindowPicture(), vuFaceRect_, true);
    repaintOnChange(shownTrace_, historyView_.tracePicture(),
                    HistoryView::traceArea(HistoryView::historyPlot, HistoryView::Style::full),
                    analyzerVisible_);
    repaintOnChange(shownReadouts_, historyView_.readoutTexts(), HistoryView::readoutArea(),
                    analyzerVisible_);
    // A fade alone repaints the plot, not the texts and the frame around it.
    auto transients = transientView_.picture(TransientView::Layout::full, telemetryReader_->sampleRate());
    const auto transientArea = transients.differsOnlyInOpacities(shownTransients_)
                                   ? TransientView::fullPlot
                                   : HistoryView::transientPanel;
    repaintOnChange(shownTransients_, std::move(transients), transientArea, analyzerVisible_);

    if (levelMatch_.update(matchButton_.getToggleState(), reader.learnedMatchReady(),
                           reader.learnedMatchDb()))
        repaintPanelArea(LevelMatchDisplay::box);
}

SkinEditor::VuWindowPicture SkinEditor::vuWindowPicture() const
{
    VuWindowPicture picture;
    picture.shownMode = VuMeter::shownDisplayMode(vuDisplayMode_, analyzerVisible_);
    if (picture.shownMode == 0)
        picture.needle = vuMeter_.needlePicture(meterMode_);
    else if (picture.shownMode == 1)
    {
        picture.trace = historyView_.tracePicture();
        picture.readouts = formatGainDb(historyView_.grNow) + " " + formatGainDb(historyView_.grMax3s);
    }
    else
        picture.transient =
            transientView_.picture(TransientView::Layout::compact, telemetryReader_->sampleRate());
    return picture;
}

// ---------------------------------------------------------------------------------------------
// Presets.

juce::Rectangle<int> SkinEditor::presetBarArea() const
{
    const auto bar = toRect(skin::presetBar) * skinScale();
    return {juce::roundToInt(bar.getX()), juce::roundToInt(bar.getY()), juce::roundToInt(bar.getWidth()),
            juce::roundToInt(bar.getHeight())};
}

void SkinEditor::showPresetMenu(bool insideEditor)
{
    const auto bar = presetBarArea();
    presetStore_->showPresetMenu(*this, insideEditor ? bar : localAreaToGlobal(bar),
                                 presetMenuLookAndFeel_.get(), insideEditor ? this : nullptr);
}

} // namespace korvane
