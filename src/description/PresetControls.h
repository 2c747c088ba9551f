// The preset controls declared at describe time, with their dropdowns filled from the preset folders.
#pragma once

#include <string>
#include <vector>

#include "definition/XMLEffectDefinition.h"
#include "ofx/support/OfxSupport.h"

// Factory preset names (".xml" removed, byte order) of the bundle named by the definition path.
std::vector<std::string> listFactoryPresetNames(const std::string& definitionPath);

// "Select from 3 presets", "Select from 1 preset".
std::string presetCountHeader(size_t count);

// File-dialog layout: header, "Defaults", then the factory names. Never throws.
void prePopulateFactoryChoicesWithDefaults(OFX::ChoiceParamDescriptor* factoryChoice,
                                           const std::string& definitionPath);

// Other layouts: the factory list (hidden when empty) and the user list with its "Load Defaults" entry.
// Never throws.
void prePopulatePresetChoices(OFX::ChoiceParamDescriptor* factoryChoice, OFX::ChoiceParamDescriptor* userChoice,
                              const std::string& persistentName, const std::string& definitionPath);

// The "presetsFileDialog" group (and the accumulation reset controls when the definition has
// accumulation buffers), added to the page when one is given. Always true.
bool definePresetFileDialogColumn(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor* page,
                                  const XMLEffectDefinition& definition, const std::string& definitionPath);

// Global-page layout: "factoryPresets" and "myPresets", both added to the page.
void defineGlobalPagePresets(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor* page,
                             const XMLEffectDefinition& definition, const std::string& definitionPath);

// Legacy layout: the "presetsHelp" group; "refresh_presets" only without describe-time pre-population.
void defineLegacyPresets(OFX::ImageEffectDescriptor& desc, bool presetPrePop, const XMLEffectDefinition& definition,
                         const std::string& definitionPath);
