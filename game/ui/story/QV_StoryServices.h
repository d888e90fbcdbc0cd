// The story's services the rest of the game reaches through hooks: the spawn record's chunk in every
// level read and in every story save written, the player's overall progress kept in the settings
// with every save, and the game rules' services the characters' AI calls (waking golems, their
// glow, carrying a fallen player back to the altar) and the experience a kill by the player's blow
// is worth (QV_StoryExperience). Installed once, at the game's start (the
// module table), and taken out at its end. Main thread.
#pragma once

void InstallStoryServices();
void RemoveStoryServices();
