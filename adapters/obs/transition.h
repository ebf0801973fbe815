// The OBS transition: the source type OBS lists as "ZT Raycurtain" beside
// Cut and Fade, registered only when the effect module could be loaded.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Loads the module and registers the transition; when the module cannot be
// loaded, says so in one line of OBS's log and registers nothing.
void zt_obs_register(void);

#ifdef __cplusplus
}
#endif
