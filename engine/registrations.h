#pragma once
// The native registration functions that the engine constructor calls, in its fixed order (a
// later registration that binds the same name replaces the earlier body, so the order is part of
// the behaviour). Each binds its subsystem's natives into the VM; those of subsystems not built
// yet bind nothing, and the declared placeholders stay counted as unimplemented.
namespace vesk::script {
class VM;
}

namespace vesk::engine {

void registerCoreNatives(script::VM& vm);
void registerObjectNatives(script::VM& vm);
void registerSoundNatives(script::VM& vm);
void registerUiNatives(script::VM& vm);
void registerGraphNatives(script::VM& vm);
void registerDisplayNatives(script::VM& vm);
void registerInputNatives(script::VM& vm);
void registerSceneNatives(script::VM& vm);
void registerPopoutNatives(script::VM& vm);
void registerSkyNatives(script::VM& vm);
void registerParticleNatives(script::VM& vm);
void registerTrafficMapNatives(script::VM& vm);
void registerSnowplowNatives(script::VM& vm);
void registerSkinningNatives(script::VM& vm);
void registerShaderNatives(script::VM& vm);
void registerGridNatives(script::VM& vm);
void registerMinimapNatives(script::VM& vm);
void registerInteractionNatives(script::VM& vm);
void registerToolNatives(script::VM& vm);
void registerObjectTools(script::VM& vm);
void registerAddStopTool(script::VM& vm);
void registerTrackTools(script::VM& vm);
void registerTerrainTools(script::VM& vm);
void registerTemplateTools(script::VM& vm);
void registerOsmNatives(script::VM& vm);
void registerStylePreviewNatives(script::VM& vm);
void registerCurveTool(script::VM& vm);
void registerSaveNatives(script::VM& vm);
void registerTimelineNatives(script::VM& vm);
void registerGridEditNatives(script::VM& vm);
void registerSimNatives(script::VM& vm);
// The line panels' gauge, field defaults, "renderViewport" and "resetTexture"; the line natives'
// registration (the simulation's last step) calls it first, so its "resetTexture" replaces that
// of the UI natives.
void registerLinePanelNatives(script::VM& vm);
void registerUserFolderNatives(script::VM& vm);
void registerModNatives(script::VM& vm);
void registerTerrainNatives(script::VM& vm);

// "init_userdata" (one folder argument): binds the scripts' choice of their writable folder. Part
// of the core natives (registerCoreNatives calls it); lives with the user-folder code.
void registerUserdataNative(script::VM& vm);
// Called by "init_userdata" after it chose the folders (the display's program cache follows the
// product folder); installed from above by installEngineHooks, none at start.
void setUserdataChosenHook(void (*hook)());

// All of the above, in the engine's order (the constructor's step after the generated API). The
// process-wide tables and hooks are not installed here but by installEngineHooks (engine/engine.h).
void registerAllNatives(script::VM& vm);

} // namespace vesk::engine
