/* OBS's entry points of the plug-in; everything else is in transition.cpp. */
#include "transition.h"

#include <obs-module.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("zt-raycurtain", "en-US")

MODULE_EXPORT const char *obs_module_name(void)
{
	return "ZT Raycurtain";
}

MODULE_EXPORT const char *obs_module_description(void)
{
	return obs_module_text("Description");
}

bool obs_module_load(void)
{
	zt_obs_register();
	return true;
}
