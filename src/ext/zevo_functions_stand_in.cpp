// Registrar of the platform, OS, device, GUI, URL, virtual-key, video and
// interpreter helper built-ins (579 rows, in registration order): the
// withdrawn in-app-purchase rows, the hidden helpers the compiler calls, then
// the family's own 544 rows.
//
// Rows marked "stand-in:" belong to subsystems that are not built yet: each
// is registered at its fixed index with a handler that raises
// "<name>: not available in this build", so that a game naming it loads.
#include <iterator>

#include "ext/gui_functions.h"
#include "interaction/interaction_functions.h"
#include "interaction/virtual_key_builtins.h"
#include "value/builtin_registrars.h"
#include "value/builtin_stand_in_rows.h"
#include "vm/helper_functions.h"

namespace {

// stand-in: the in-app-purchase rows (their handlers are not built yet).
const BuiltinStandInRow kIapRows[] = {
    {"iap_status", 0, nullptr},
    {"iap_restore_all", 0, nullptr},
    {"iap_activate", 1, nullptr},
    {"iap_consume", 1, nullptr},
    {"iap_enumerate_products", 1, nullptr},
    {"iap_acquire", 2, nullptr},
    {"iap_product_details", 2, nullptr},
    {"iap_purchase_details", 2, nullptr},
};

constexpr int32_t kHelperRowCount = 27;

// psn_account_id_for_pad is appended twice: a lookup by name finds the first.
const BuiltinStandInRow kRows[] = {
    {"device_mouse_check_button", 2, F_DeviceMouseCheckButton},
    {"device_mouse_check_button_pressed", 2, F_DeviceMouseCheckButtonPressed},
    {"device_mouse_check_button_released", 2, F_DeviceMouseCheckButtonReleased},
    {"device_mouse_x", 1, F_DeviceMouseX},
    {"device_mouse_y", 1, F_DeviceMouseY},
    {"zav_release_mode", 1, F_ZavReleaseMode},
    // The OS, device, pointer, focus, timer and virtual-key queries.
    {"virtual_key_add", 5, F_VirtualKeyAdd},
    {"virtual_key_delete", 1, F_VirtualKeyDelete},
    {"virtual_key_show", 1, F_VirtualKeyShow},
    {"virtual_key_hide", 1, F_VirtualKeyHide},
    {"get_timer", 0, nullptr},  // stand-in:
    {"device_get_tilt_x", 0, nullptr},  // stand-in:
    {"device_get_tilt_y", 0, nullptr},  // stand-in:
    {"device_get_tilt_z", 0, nullptr},  // stand-in:
    {"device_is_keypad_open", 0, nullptr},  // stand-in:
    {"Zevo_IsKeypadOpen", 0, nullptr},  // stand-in:
    {"os_is_paused", 0, nullptr},  // stand-in:
    {"window_has_focus", 0, nullptr},  // stand-in:
    {"code_is_compiled", 0, nullptr},  // stand-in:
    {"device_mouse_raw_x", 1, nullptr},  // stand-in:
    {"device_mouse_raw_y", 1, nullptr},  // stand-in:
    {"os_get_config", 0, nullptr},  // stand-in:
    {"os_get_info", 0, nullptr},  // stand-in:
    {"os_get_language", 0, nullptr},  // stand-in:
    {"os_get_region", 0, nullptr},  // stand-in:
    {"os_request_permission", 1, nullptr},  // stand-in:
    {"os_check_permission", 1, nullptr},  // stand-in:
    {"os_is_network_connected", 0, nullptr},  // stand-in:
    {"os_powersave_enable", 1, nullptr},  // stand-in:
    {"os_lock_orientation", 1, nullptr},  // stand-in:
    {"os_set_orientation_lock", 2, nullptr},  // stand-in:
    // The GUI space and the application surface.
    {"display_get_dpi_x", 0, nullptr},  // stand-in:
    {"display_get_dpi_y", 0, nullptr},  // stand-in:
    {"display_set_gui_size", 2, F_DisplaySetGuiSize},
    {"display_set_gui_maximise", 2, F_DisplaySetGuiMaximise},
    {"display_set_gui_maximize", 2, F_DisplaySetGuiMaximise},
    {"display_get_gui_width", 0, F_DisplayGetGuiWidth},
    {"display_get_gui_height", 0, F_DisplayGetGuiHeight},
    {"device_mouse_x_to_gui", 1, F_DeviceMouseXToGui},
    {"device_mouse_y_to_gui", 1, F_DeviceMouseYToGui},
    {"application_surface_enable", 1, nullptr},  // stand-in:
    {"application_surface_draw_enable", 1, nullptr},  // stand-in:
    {"application_surface_is_enabled", 0, nullptr},  // stand-in:
    {"application_get_position", 0, nullptr},  // stand-in:
    // Video playback.
    {"video_open", 1, nullptr},  // stand-in:
    {"video_close", 0, nullptr},  // stand-in:
    {"video_draw", 0, nullptr},  // stand-in:
    {"video_pause", 0, nullptr},  // stand-in:
    {"video_resume", 0, nullptr},  // stand-in:
    {"video_enable_loop", 1, nullptr},  // stand-in:
    {"video_is_looping", 0, nullptr},  // stand-in:
    {"video_seek_to", 1, nullptr},  // stand-in:
    {"video_get_duration", 0, nullptr},  // stand-in:
    {"video_get_position", 0, nullptr},  // stand-in:
    {"video_get_status", 0, nullptr},  // stand-in:
    {"video_get_format", 0, nullptr},  // stand-in:
    {"video_set_volume", 1, nullptr},  // stand-in:
    {"video_get_volume", 0, nullptr},  // stand-in:
    // URLs, Base64 and digests.
    {"url_open", 1, nullptr},  // stand-in:
    {"url_open_ext", 2, nullptr},  // stand-in:
    {"url_open_full", 3, nullptr},  // stand-in:
    {"url_get_domain", 1, nullptr},  // stand-in:
    {"base64_encode", 1, nullptr},  // stand-in:
    {"base64_decode", 1, nullptr},  // stand-in:
    {"md5_string_utf8", 1, nullptr},  // stand-in:
    {"md5_string_unicode", 1, nullptr},  // stand-in:
    {"md5_file", 1, nullptr},  // stand-in:
    {"sha1_string_utf8", 1, nullptr},  // stand-in:
    {"sha1_string_unicode", 1, nullptr},  // stand-in:
    {"sha1_file", 1, nullptr},  // stand-in:
    // Cloud saves, analytics, the shop rating and input playback.
    {"cloud_file_save", 2, nullptr},  // stand-in:
    {"cloud_string_save", 2, nullptr},  // stand-in:
    {"cloud_synchronise", 0, nullptr},  // stand-in:
    {"analytics_event", 1, nullptr},  // stand-in:
    {"analytics_event_ext", -1, nullptr},  // stand-in:
    {"shop_leave_rating", 4, nullptr},  // stand-in:
    {"zvp_record_input_playback", 1, nullptr},  // stand-in:
    {"zvp_save_input_playback", 1, nullptr},  // stand-in:
    {"zvp_input_playback", 1, nullptr},  // stand-in:
    // The built-ins of other platforms: neutral stubs once built.
    {"winphone_tile_cycle_images", -1, nullptr},  // stand-in:
    {"zvp_file_sync", -1, nullptr},  // stand-in:
    {"push_get_application_badge_number", 0, nullptr},  // stand-in:
    {"achievement_available", 0, nullptr},  // stand-in:
    {"achievement_login", 0, nullptr},  // stand-in:
    {"achievement_logout", 0, nullptr},  // stand-in:
    {"achievement_reset", 0, nullptr},  // stand-in:
    {"achievement_show_achievements", 0, nullptr},  // stand-in:
    {"achievement_show_leaderboards", 0, nullptr},  // stand-in:
    {"achievement_load_friends", 0, nullptr},  // stand-in:
    {"achievement_load_progress", 0, nullptr},  // stand-in:
    {"achievement_get_challenges", 0, nullptr},  // stand-in:
    {"achievement_login_status", 0, nullptr},  // stand-in:
    {"extension_stubfunc_real", 0, nullptr},  // stand-in:
    {"push_get_first_local_notification", 1, nullptr},  // stand-in:
    {"push_get_next_local_notification", 1, nullptr},  // stand-in:
    {"push_cancel_local_notification", 1, nullptr},  // stand-in:
    {"push_set_application_badge_number", 1, nullptr},  // stand-in:
    {"achievement_event", 1, nullptr},  // stand-in:
    {"achievement_get_pic", 1, nullptr},  // stand-in:
    {"achievement_get_info", 1, nullptr},  // stand-in:
    {"clickable_delete", 1, nullptr},  // stand-in:
    {"clickable_exists", 1, nullptr},  // stand-in:
    {"winphone_tile_title", 1, nullptr},  // stand-in:
    {"winphone_tile_count", 1, nullptr},  // stand-in:
    {"winphone_tile_back_title", 1, nullptr},  // stand-in:
    {"winphone_tile_back_content", 1, nullptr},  // stand-in:
    {"winphone_tile_back_content_wide", 1, nullptr},  // stand-in:
    {"winphone_tile_front_image", 1, nullptr},  // stand-in:
    {"winphone_tile_front_image_small", 1, nullptr},  // stand-in:
    {"winphone_tile_front_image_wide", 1, nullptr},  // stand-in:
    {"winphone_tile_back_image", 1, nullptr},  // stand-in:
    {"winphone_tile_back_image_wide", 1, nullptr},  // stand-in:
    {"winphone_tile_background_color", 1, nullptr},  // stand-in:
    {"winphone_tile_background_colour", 1, nullptr},  // stand-in:
    {"winphone_tile_icon_image", 1, nullptr},  // stand-in:
    {"winphone_tile_small_icon_image", 1, nullptr},  // stand-in:
    {"winphone_tile_small_background_image", 1, nullptr},  // stand-in:
    {"achievement_post_score", 2, nullptr},  // stand-in:
    {"achievement_post", 2, nullptr},  // stand-in:
    {"achievement_increment", 2, nullptr},  // stand-in:
    {"achievement_show", 2, nullptr},  // stand-in:
    {"clickable_set_style", 2, nullptr},  // stand-in:
    {"winphone_tile_wide_content", 2, nullptr},  // stand-in:
    {"zvp_payment", 2, nullptr},  // stand-in:
    {"achievement_show_challenge_notifications", 3, nullptr},  // stand-in:
    {"push_local_notification", 4, nullptr},  // stand-in:
    {"achievement_load_leaderboard", 4, nullptr},  // stand-in:
    {"clickable_change", 4, nullptr},  // stand-in:
    {"achievement_send_challenge", 5, nullptr},  // stand-in:
    {"clickable_change_ext", 5, nullptr},  // stand-in:
    {"clickable_add", 6, nullptr},  // stand-in:
    {"zvp_rewarded_ad", 6, nullptr},  // stand-in:
    {"clickable_add_ext", 8, nullptr},  // stand-in:
    {"xboxone_fire_event", -1, nullptr},  // stand-in:
    {"xboxone_get_stats_for_user", -1, nullptr},  // stand-in:
    {"xboxlive_gamertag_for_user", -1, nullptr},  // stand-in:
    {"xboxlive_get_token_and_signature", -1, nullptr},  // stand-in:
    {"xboxlive_fire_event", -1, nullptr},  // stand-in:
    {"xboxlive_get_stats_for_user", -1, nullptr},  // stand-in:
    {"xboxlive_matchmaking_create", -1, nullptr},  // stand-in:
    {"xboxlive_matchmaking_find", -1, nullptr},  // stand-in:
    {"switch_controller_acceleration", -1, nullptr},  // stand-in:
    {"switch_controller_angular_velocity", -1, nullptr},  // stand-in:
    {"switch_controller_direction", -1, nullptr},  // stand-in:
    {"switch_controller_angle", -1, nullptr},  // stand-in:
    {"switch_controller_is_at_rest", -1, nullptr},  // stand-in:
    {"switch_accounts_select_account", -1, nullptr},  // stand-in:
    {"switch_leaderboard_get_scores", -1, nullptr},  // stand-in:
    {"switch_leaderboard_post_common_data", -1, nullptr},  // stand-in:
    {"switch_npln_leaderboard_set_user_data", -1, nullptr},  // stand-in:
    {"switch_npln_leaderboard_set_score", -1, nullptr},  // stand-in:
    {"switch_npln_session_create", -1, nullptr},  // stand-in:
    {"switch_npln_session_join", -1, nullptr},  // stand-in:
    {"switch_npln_session_join_alias", -1, nullptr},  // stand-in:
    {"switch_npln_session_find", -1, nullptr},  // stand-in:
    {"switch_npln_session_matchmake", -1, nullptr},  // stand-in:
    {"switch_show_store", -1, nullptr},  // stand-in:
    {"switch_show_store_product_details", -1, nullptr},  // stand-in:
    {"switch_show_store_aoc_list", -1, nullptr},  // stand-in:
    {"xboxone_get_user_count", 0, nullptr},  // stand-in:
    {"xboxone_generate_player_session_id", 0, nullptr},  // stand-in:
    {"xboxone_get_savedata_user", 0, nullptr},  // stand-in:
    {"xboxone_get_file_error", 0, nullptr},  // stand-in:
    {"xboxone_set_savedata_uwp_compatibility", 0, nullptr},  // stand-in:
    {"xboxone_was_terminated", 0, nullptr},  // stand-in:
    {"xboxone_is_suspending", 0, nullptr},  // stand-in:
    {"xboxone_is_constrained", 0, nullptr},  // stand-in:
    {"xboxone_suspend", 0, nullptr},  // stand-in:
    {"xboxseriesxs_get_high_frame_rate", 0, nullptr},  // stand-in:
    {"xboxseriesxs_supports_high_frame_rate", 0, nullptr},  // stand-in:
    {"xboxone_streaming_is_enabled", 0, nullptr},  // stand-in:
    {"xboxone_streaming_get_show_controls", 0, nullptr},  // stand-in:
    {"xboxone_streaming_get_info", 0, nullptr},  // stand-in:
    {"xboxlive_get_user_count", 0, nullptr},  // stand-in:
    {"xboxlive_generate_player_session_id", 0, nullptr},  // stand-in:
    {"xboxlive_achievement_show_achievements", 0, nullptr},  // stand-in:
    {"xboxlive_achievement_load_friends", 0, nullptr},  // stand-in:
    {"xboxlive_get_savedata_user", 0, nullptr},  // stand-in:
    {"xboxlive_get_file_error", 0, nullptr},  // stand-in:
    {"uwp_was_terminated", 0, nullptr},  // stand-in:
    {"uwp_is_suspending", 0, nullptr},  // stand-in:
    {"uwp_is_constrained", 0, nullptr},  // stand-in:
    {"uwp_suspend", 0, nullptr},  // stand-in:
    {"psn_default_user_name", 0, nullptr},  // stand-in:
    {"psn_exit_np_libs", 0, nullptr},  // stand-in:
    {"psn_tick_error_dialog", 0, nullptr},  // stand-in:
    {"psn_default_user", 0, nullptr},  // stand-in:
    {"matchmaking_reset_create_params", 0, nullptr},  // stand-in:
    {"matchmaking_reset_find_params", 0, nullptr},  // stand-in:
    {"matchmaking_session_find", 0, nullptr},  // stand-in:
    {"matchmaking_stop", 0, nullptr},  // stand-in:
    {"matchmaking_tick_invites", 0, nullptr},  // stand-in:
    {"psn_matchmaking_create_game_session", 0, nullptr},  // stand-in:
    {"psn_np_commerce_dialog_tick", 0, nullptr},  // stand-in:
    {"psn_load_modules", 0, nullptr},  // stand-in:
    {"psn_tick", 0, nullptr},  // stand-in:
    {"zvp_pause_movie_recording", 0, nullptr},  // stand-in:
    {"zvp_resume_movie_recording", 0, nullptr},  // stand-in:
    {"switch_get_operation_mode", 0, nullptr},  // stand-in:
    {"switch_get_performance_mode", 0, nullptr},  // stand-in:
    {"switch_language_get_desired_language", 0, nullptr},  // stand-in:
    {"switch_controller_vibration_permitted", 0, nullptr},  // stand-in:
    {"switch_controller_show_strap_guide", 0, nullptr},  // stand-in:
    {"switch_controller_support_show", 0, nullptr},  // stand-in:
    {"switch_controller_support_set_defaults", 0, nullptr},  // stand-in:
    {"switch_controller_support_get_player_count", 0, nullptr},  // stand-in:
    {"switch_controller_support_get_selected_id", 0, nullptr},  // stand-in:
    {"switch_controller_joycon_get_holdtype", 0, nullptr},  // stand-in:
    {"switch_controller_get_supported_styles", 0, nullptr},  // stand-in:
    {"switch_controller_get_handheld_activation_mode", 0, nullptr},  // stand-in:
    {"switch_screenshot_disable", 0, nullptr},  // stand-in:
    {"switch_screenshot_enable", 0, nullptr},  // stand-in:
    {"switch_recording_enable", 0, nullptr},  // stand-in:
    {"switch_recording_disable", 0, nullptr},  // stand-in:
    {"switch_save_data_commit", 0, nullptr},  // stand-in:
    {"switch_save_data_unmount", 0, nullptr},  // stand-in:
    {"switch_accounts_get_accounts", 0, nullptr},  // stand-in:
    {"switch_accounts_open_preselected_user", 0, nullptr},  // stand-in:
    {"switch_controller_get_default_joycon_assignment", 0, nullptr},  // stand-in:
    {"switch_controller_start_lr_assignment", 0, nullptr},  // stand-in:
    {"switch_controller_stop_lr_assignment", 0, nullptr},  // stand-in:
    {"switch_error_begin", 0, nullptr},  // stand-in:
    {"switch_error_end", 0, nullptr},  // stand-in:
    {"switch_mount_aoc_content", 0, nullptr},  // stand-in:
    {"switch_free_communication_end", 0, nullptr},  // stand-in:
    {"switch_free_communication_available", 0, nullptr},  // stand-in:
    {"ps4_share_screenshot_enable", 1, nullptr},  // stand-in:
    {"ps4_share_video_enable", 1, nullptr},  // stand-in:
    {"ps4_touchpad_mouse_enable", 1, nullptr},  // stand-in:
    {"xboxone_get_user", 1, nullptr},  // stand-in:
    {"xboxone_get_activating_user", 1, nullptr},  // stand-in:
    {"xboxone_user_is_active", 1, nullptr},  // stand-in:
    {"xboxone_user_is_guest", 1, nullptr},  // stand-in:
    {"xboxone_user_is_signed_in", 1, nullptr},  // stand-in:
    {"xboxone_user_is_remote", 1, nullptr},  // stand-in:
    {"xboxone_gamedisplayname_for_user", 1, nullptr},  // stand-in:
    {"xboxone_appdisplayname_for_user", 1, nullptr},  // stand-in:
    {"xboxone_user_id_for_user", 1, nullptr},  // stand-in:
    {"xboxone_agegroup_for_user", 1, nullptr},  // stand-in:
    {"xboxone_gamerscore_for_user", 1, nullptr},  // stand-in:
    {"xboxone_reputation_for_user", 1, nullptr},  // stand-in:
    {"xboxone_user_for_pad", 1, nullptr},  // stand-in:
    {"xboxone_pad_count_for_user", 1, nullptr},  // stand-in:
    {"xboxone_find_controller_for_user", 1, nullptr},  // stand-in:
    {"xboxone_set_savedata_user", 1, nullptr},  // stand-in:
    {"xboxone_show_help", 1, nullptr},  // stand-in:
    {"xboxone_stats_get_stat_names", 1, nullptr},  // stand-in:
    {"xboxone_stats_add_user", 1, nullptr},  // stand-in:
    {"xboxone_stats_remove_user", 1, nullptr},  // stand-in:
    {"xboxseriesxs_set_high_frame_rate", 1, nullptr},  // stand-in:
    {"xboxone_streaming_set_show_controls", 1, nullptr},  // stand-in:
    {"xboxone_matchmaking_start", 1, nullptr},  // stand-in:
    {"xboxone_matchmaking_stop", 1, nullptr},  // stand-in:
    {"xboxone_matchmaking_session_get_users", 1, nullptr},  // stand-in:
    {"xboxone_matchmaking_session_leave", 1, nullptr},  // stand-in:
    {"xboxone_matchmaking_set_find_timeout", 1, nullptr},  // stand-in:
    {"xboxone_chat_get_muted", 1, nullptr},  // stand-in:
    {"xboxone_chat_add_user", 1, nullptr},  // stand-in:
    {"xboxone_chat_remove_user", 1, nullptr},  // stand-in:
    {"xboxone_set_service_configuration_id", 1, nullptr},  // stand-in:
    {"xboxlive_get_user", 1, nullptr},  // stand-in:
    {"xboxlive_get_activating_user", 1, nullptr},  // stand-in:
    {"xboxlive_user_is_active", 1, nullptr},  // stand-in:
    {"xboxlive_user_is_guest", 1, nullptr},  // stand-in:
    {"xboxlive_user_is_signed_in", 1, nullptr},  // stand-in:
    {"xboxlive_user_is_signing_in", 1, nullptr},  // stand-in:
    {"xboxlive_user_is_remote", 1, nullptr},  // stand-in:
    {"xboxlive_gamedisplayname_for_user", 1, nullptr},  // stand-in:
    {"xboxlive_appdisplayname_for_user", 1, nullptr},  // stand-in:
    {"xboxlive_user_id_for_user", 1, nullptr},  // stand-in:
    {"xboxlive_agegroup_for_user", 1, nullptr},  // stand-in:
    {"xboxlive_gamerscore_for_user", 1, nullptr},  // stand-in:
    {"xboxlive_reputation_for_user", 1, nullptr},  // stand-in:
    {"xboxlive_user_for_pad", 1, nullptr},  // stand-in:
    {"xboxlive_pad_count_for_user", 1, nullptr},  // stand-in:
    {"xboxlive_set_savedata_user", 1, nullptr},  // stand-in:
    {"uwp_show_help", 1, nullptr},  // stand-in:
    {"xboxlive_stats_get_stat_names", 1, nullptr},  // stand-in:
    {"xboxlive_stats_add_user", 1, nullptr},  // stand-in:
    {"xboxlive_stats_remove_user", 1, nullptr},  // stand-in:
    {"xboxlive_matchmaking_start", 1, nullptr},  // stand-in:
    {"xboxlive_matchmaking_stop", 1, nullptr},  // stand-in:
    {"xboxlive_matchmaking_session_get_users", 1, nullptr},  // stand-in:
    {"xboxlive_matchmaking_session_leave", 1, nullptr},  // stand-in:
    {"xboxlive_matchmaking_set_find_timeout", 1, nullptr},  // stand-in:
    {"xboxlive_chat_get_muted", 1, nullptr},  // stand-in:
    {"xboxlive_chat_add_user", 1, nullptr},  // stand-in:
    {"xboxlive_chat_remove_user", 1, nullptr},  // stand-in:
    {"xboxlive_set_service_configuration_id", 1, nullptr},  // stand-in:
    {"ms_iap_MountPackage", 1, nullptr},  // stand-in:
    {"ms_iap_QueryProductForCurrentGame", 1, nullptr},  // stand-in:
    {"ms_iap_ShowRateAndReviewUI", 1, nullptr},  // stand-in:
    {"ms_iap_UnmountPackage", 1, nullptr},  // stand-in:
    {"psn_name_for_pad", 1, nullptr},  // stand-in:
    {"psn_age_level_for_pad", 1, nullptr},  // stand-in:
    {"psn_account_id_for_pad", 1, nullptr},  // stand-in:
    {"psn_account_id_for_pad", 1, nullptr},  // stand-in:
    {"psn_get_trophy_unlock_state", 1, nullptr},  // stand-in:
    {"psn_name_for_user", 1, nullptr},  // stand-in:
    {"psn_user_for_pad", 1, nullptr},  // stand-in:
    {"matchmaking_session_get_users", 1, nullptr},  // stand-in:
    {"matchmaking_session_get_owner", 1, nullptr},  // stand-in:
    {"matchmaking_session_set_closed", 1, nullptr},  // stand-in:
    {"matchmaking_session_set_open", 1, nullptr},  // stand-in:
    {"matchmaking_session_set_hidden", 1, nullptr},  // stand-in:
    {"matchmaking_session_join", 1, nullptr},  // stand-in:
    {"matchmaking_session_leave", 1, nullptr},  // stand-in:
    {"matchmaking_session_update", 1, nullptr},  // stand-in:
    {"matchmaking_session_invite_start", 1, nullptr},  // stand-in:
    {"matchmaking_join_invite", 1, nullptr},  // stand-in:
    {"psn_set_content_restriction", 1, nullptr},  // stand-in:
    {"psn_get_avatar_url", 1, nullptr},  // stand-in:
    {"psn_mask_profanity", 1, nullptr},  // stand-in:
    {"psn_init_trophy", 1, nullptr},  // stand-in:
    {"psn_init_leaderboard", 1, nullptr},  // stand-in:
    {"psn_np_status", 1, nullptr},  // stand-in:
    {"psn_show_error_dialog", 1, nullptr},  // stand-in:
    {"zvp_stop_movie_recording", 1, nullptr},  // stand-in:
    {"ps4_gamepad_reset_color", 1, nullptr},  // stand-in:
    {"ps4_gamepad_reset_colour", 1, nullptr},  // stand-in:
    {"ps5_share_features_enable", 1, nullptr},  // stand-in:
    {"ps5_share_features_disable", 1, nullptr},  // stand-in:
    {"ps5_gamepad_reset_color", 1, nullptr},  // stand-in:
    {"ps5_gamepad_reset_colour", 1, nullptr},  // stand-in:
    {"ps5_set_high_frame_rate", 1, nullptr},  // stand-in:
    {"psn_communication_restriction_status", 1, nullptr},  // stand-in:
    {"switch_set_cpu_boost_mode", 1, nullptr},  // stand-in:
    {"switch_get_performance_config", 1, nullptr},  // stand-in:
    {"switch_set_local_network_mode", 1, nullptr},  // stand-in:
    {"switch_controller_support_set_show_explain_text", 1, nullptr},  // stand-in:
    {"switch_controller_support_set_show_identification_colors", 1, nullptr},  // stand-in:
    {"switch_controller_support_set_show_identification_colours", 1, nullptr},  // stand-in:
    {"switch_controller_support_set_left_justify", 1, nullptr},  // stand-in:
    {"switch_controller_support_set_permit_joycon_dual", 1, nullptr},  // stand-in:
    {"switch_controller_support_set_singleplayer_only", 1, nullptr},  // stand-in:
    {"switch_controller_support_set_maintain_connections", 1, nullptr},  // stand-in:
    {"switch_controller_support_set_player_min", 1, nullptr},  // stand-in:
    {"switch_controller_support_set_player_max", 1, nullptr},  // stand-in:
    {"switch_controller_joycon_set_holdtype", 1, nullptr},  // stand-in:
    {"switch_controller_joycon_left_connected", 1, nullptr},  // stand-in:
    {"switch_controller_joycon_right_connected", 1, nullptr},  // stand-in:
    {"switch_controller_set_supported_styles", 1, nullptr},  // stand-in:
    {"switch_controller_set_handheld_activation_mode", 1, nullptr},  // stand-in:
    {"switch_controller_get_sixaxis_handle_count", 1, nullptr},  // stand-in:
    {"switch_screenshot_set_orientation", 1, nullptr},  // stand-in:
    {"switch_save_data_mount", 1, nullptr},  // stand-in:
    {"switch_theme_set", 1, nullptr},  // stand-in:
    {"switch_set_net_autoconnect", 1, nullptr},  // stand-in:
    {"switch_accounts_get_nickname", 1, nullptr},  // stand-in:
    {"switch_accounts_get_handle", 1, nullptr},  // stand-in:
    {"switch_accounts_open_user", 1, nullptr},  // stand-in:
    {"switch_accounts_close_user", 1, nullptr},  // stand-in:
    {"switch_accounts_login_user", 1, nullptr},  // stand-in:
    {"switch_accounts_is_user_open", 1, nullptr},  // stand-in:
    {"switch_accounts_is_user_online", 1, nullptr},  // stand-in:
    {"switch_accounts_get_online_token", 1, nullptr},  // stand-in:
    {"switch_accounts_network_service_available", 1, nullptr},  // stand-in:
    {"switch_irsensor_get_mode", 1, nullptr},  // stand-in:
    {"switch_accounts_get_netid", 1, nullptr},  // stand-in:
    {"switch_irsensor_cluster_config_set_defaults", 1, nullptr},  // stand-in:
    {"switch_irsensor_cluster_create_state_buffer", 1, nullptr},  // stand-in:
    {"switch_irsensor_moment_config_set_defaults", 1, nullptr},  // stand-in:
    {"switch_irsensor_moment_create_state_buffer", 1, nullptr},  // stand-in:
    {"switch_irsensor_image_config_set_defaults", 1, nullptr},  // stand-in:
    {"switch_irsensor_image_create_state_buffers", 1, nullptr},  // stand-in:
    {"switch_irsensor_hand_create_state_buffers", 1, nullptr},  // stand-in:
    {"switch_bnvib_load", 1, nullptr},  // stand-in:
    {"switch_bnvib_unload", 1, nullptr},  // stand-in:
    {"switch_bnvib_is_looping", 1, nullptr},  // stand-in:
    {"switch_bnvib_get_loop_end_position", 1, nullptr},  // stand-in:
    {"switch_bnvib_get_loop_interval", 1, nullptr},  // stand-in:
    {"switch_bnvib_get_loop_start_position", 1, nullptr},  // stand-in:
    {"switch_bnvib_get_length", 1, nullptr},  // stand-in:
    {"switch_bnvib_get_sampling_rate", 1, nullptr},  // stand-in:
    {"switch_matchmaking_start", 1, nullptr},  // stand-in:
    {"switch_matchmaking_stop", 1, nullptr},  // stand-in:
    {"switch_gameserver_logout_user", 1, nullptr},  // stand-in:
    {"switch_controller_set_default_joycon_assignment", 1, nullptr},  // stand-in:
    {"switch_npln_leaderboard_get_user_data", 1, nullptr},  // stand-in:
    {"switch_npln_session_destroy", 1, nullptr},  // stand-in:
    {"switch_npln_session_create_alias", 1, nullptr},  // stand-in:
    {"switch_error_show_os_code", 1, nullptr},  // stand-in:
    {"switch_error_get_os_code_info", 1, nullptr},  // stand-in:
    {"switch_error_set_application_code", 1, nullptr},  // stand-in:
    {"switch_error_set_dialog_message", 1, nullptr},  // stand-in:
    {"switch_error_set_fullscreen_message", 1, nullptr},  // stand-in:
    {"switch_error_set_language_code", 1, nullptr},  // stand-in:
    {"switch_free_communication_start", 1, nullptr},  // stand-in:
    {"switch_check_profanity", 1, nullptr},  // stand-in:
    {"switch_mask_profanity", 1, nullptr},  // stand-in:
    {"xboxone_pad_for_user", 2, nullptr},  // stand-in:
    {"xboxone_sponsor_for_user", 2, nullptr},  // stand-in:
    {"xboxone_show_account_picker", 2, nullptr},  // stand-in:
    {"xboxone_show_profile_card_for_user", 2, nullptr},  // stand-in:
    {"xboxone_verify_string_async", 2, nullptr},  // stand-in:
    {"xboxone_stats_setup", 2, nullptr},  // stand-in:
    {"xboxone_stats_delete_stat", 2, nullptr},  // stand-in:
    {"xboxone_stats_get_stat", 2, nullptr},  // stand-in:
    {"xboxone_stats_flush_user", 2, nullptr},  // stand-in:
    {"xboxone_get_achievement", 2, nullptr},  // stand-in:
    {"xboxone_update_recent_players", 2, nullptr},  // stand-in:
    {"xboxone_matchmaking_set_joinable_session", 2, nullptr},  // stand-in:
    {"xboxone_chat_add_user_to_channel", 2, nullptr},  // stand-in:
    {"xboxone_chat_remove_user_from_channel", 2, nullptr},  // stand-in:
    {"xboxone_chat_set_muted", 2, nullptr},  // stand-in:
    {"xboxlive_pad_for_user", 2, nullptr},  // stand-in:
    {"xboxlive_sponsor_for_user", 2, nullptr},  // stand-in:
    {"xboxlive_show_account_picker", 2, nullptr},  // stand-in:
    {"xboxlive_show_profile_card_for_user", 2, nullptr},  // stand-in:
    {"xboxlive_verify_string_async", 2, nullptr},  // stand-in:
    {"xboxlive_get_store_id", 2, nullptr},  // stand-in:
    {"xboxlive_stats_setup", 2, nullptr},  // stand-in:
    {"xboxlive_stats_delete_stat", 2, nullptr},  // stand-in:
    {"xboxlive_stats_get_stat", 2, nullptr},  // stand-in:
    {"xboxlive_stats_flush_user", 2, nullptr},  // stand-in:
    {"xboxlive_matchmaking_set_joinable_session", 2, nullptr},  // stand-in:
    {"xboxlive_chat_add_user_to_channel", 2, nullptr},  // stand-in:
    {"xboxlive_chat_remove_user_from_channel", 2, nullptr},  // stand-in:
    {"xboxlive_chat_set_muted", 2, nullptr},  // stand-in:
    {"ms_iap_DownloadAndInstallPackages", 2, nullptr},  // stand-in:
    {"ms_iap_EnumeratePackages", 2, nullptr},  // stand-in:
    {"ms_iap_QueryAssociatedProducts", 2, nullptr},  // stand-in:
    {"ms_iap_QueryConsumableBalanceRemaining", 2, nullptr},  // stand-in:
    {"ms_iap_ShowProductPageUI", 2, nullptr},  // stand-in:
    {"psn_save_data_backup", 2, nullptr},  // stand-in:
    {"psn_unlock_trophy", 2, nullptr},  // stand-in:
    {"psn_get_leaderboard_score", 2, nullptr},  // stand-in:
    {"psn_check_np_availability", 2, nullptr},  // stand-in:
    {"matchmaking_add_create_param", 2, nullptr},  // stand-in:
    {"matchmaking_session_create", 2, nullptr},  // stand-in:
    {"matchmaking_start", 2, nullptr},  // stand-in:
    {"psn_get_tus_data", 2, nullptr},  // stand-in:
    {"psn_get_tus_variable", 2, nullptr},  // stand-in:
    {"psn_delete_tus_data", 2, nullptr},  // stand-in:
    {"psn_content_restriction_add", 2, nullptr},  // stand-in:
    {"ps5_gamepad_set_vibration_mode", 2, nullptr},  // stand-in:
    {"ps5_gamepad_set_trigger_effect_off", 2, nullptr},  // stand-in:
    {"ps5_gamepad_get_trigger_effect_state", 2, nullptr},  // stand-in:
    {"switch_set_performance_config", 2, nullptr},  // stand-in:
    {"switch_controller_support_set_identification_color", 2, nullptr},  // stand-in:
    {"switch_controller_support_set_identification_colour", 2, nullptr},  // stand-in:
    {"switch_controller_support_set_explain_text", 2, nullptr},  // stand-in:
    {"switch_controller_set_gyro_zero_drift_mode", 2, nullptr},  // stand-in:
    {"switch_controller_is_sensor_fusion_enabled", 2, nullptr},  // stand-in:
    {"switch_controller_get_sensor_fusion_params", 2, nullptr},  // stand-in:
    {"switch_controller_reset_sensor_fusion_params", 2, nullptr},  // stand-in:
    {"switch_add_ssl_certificate", 2, nullptr},  // stand-in:
    {"switch_irsensor_set_mode", 2, nullptr},  // stand-in:
    {"switch_irsensor_common_config_set_exposure_time", 2, nullptr},  // stand-in:
    {"switch_irsensor_common_config_set_light_target", 2, nullptr},  // stand-in:
    {"switch_irsensor_common_config_set_gain", 2, nullptr},  // stand-in:
    {"switch_irsensor_common_config_is_negative_image_used", 2, nullptr},  // stand-in:
    {"switch_irsensor_cluster_config_set_object_pixel_count_min", 2, nullptr},  // stand-in:
    {"switch_irsensor_cluster_config_set_object_pixel_count_max", 2, nullptr},  // stand-in:
    {"switch_irsensor_cluster_config_set_object_intensity_min", 2, nullptr},  // stand-in:
    {"switch_irsensor_cluster_config_set_external_light_filtering", 2, nullptr},  // stand-in:
    {"switch_irsensor_moment_config_set_preprocess", 2, nullptr},  // stand-in:
    {"switch_irsensor_moment_config_set_preprocess_intensity_threshold", 2, nullptr},  // stand-in:
    {"switch_irsensor_image_config_set_format", 2, nullptr},  // stand-in:
    {"switch_irsensor_image_config_set_orig_format", 2, nullptr},  // stand-in:
    {"switch_irsensor_image_config_set_trimming_format", 2, nullptr},  // stand-in:
    {"switch_irsensor_image_config_set_external_light_filtering", 2, nullptr},  // stand-in:
    {"switch_irsensor_hand_config_set_mode", 2, nullptr},  // stand-in:
    {"switch_bnvib_get_value", 2, nullptr},  // stand-in:
    {"switch_matchmaking_session_leave", 2, nullptr},  // stand-in:
    {"switch_matchmaking_session_join", 2, nullptr},  // stand-in:
    {"switch_matchmaking_session_close_participation", 2, nullptr},  // stand-in:
    {"switch_matchmaking_session_open_participation", 2, nullptr},  // stand-in:
    {"switch_npln_leaderboard_delete_score", 2, nullptr},  // stand-in:
    {"switch_npln_session_update", 2, nullptr},  // stand-in:
    {"switch_query_store", 2, nullptr},  // stand-in:
    {"xboxone_check_privilege", 3, nullptr},  // stand-in:
    {"xboxone_stats_set_stat_real", 3, nullptr},  // stand-in:
    {"xboxone_stats_set_stat_int", 3, nullptr},  // stand-in:
    {"xboxone_stats_set_stat_string", 3, nullptr},  // stand-in:
    {"xboxone_achievements_set_progress", 3, nullptr},  // stand-in:
    {"xboxone_set_rich_presence", 3, nullptr},  // stand-in:
    {"xboxone_matchmaking_find", 3, nullptr},  // stand-in:
    {"xboxone_matchmaking_send_invites", 3, nullptr},  // stand-in:
    {"xboxone_matchmaking_join_session", 3, nullptr},  // stand-in:
    {"xboxone_chat_set_communication_relationship", 3, nullptr},  // stand-in:
    {"uwp_check_privilege", 3, nullptr},  // stand-in:
    {"xboxlive_stats_set_stat_real", 3, nullptr},  // stand-in:
    {"xboxlive_stats_set_stat_int", 3, nullptr},  // stand-in:
    {"xboxlive_stats_set_stat_string", 3, nullptr},  // stand-in:
    {"xboxlive_achievements_set_progress", 3, nullptr},  // stand-in:
    {"xboxlive_set_rich_presence", 3, nullptr},  // stand-in:
    {"xboxlive_matchmaking_send_invites", 3, nullptr},  // stand-in:
    {"xboxlive_matchmaking_join_session", 3, nullptr},  // stand-in:
    {"xboxlive_chat_set_communication_relationship", 3, nullptr},  // stand-in:
    {"ms_iap_QueryProductForPackage", 3, nullptr},  // stand-in:
    {"ms_iap_ShowAssociatedProductsUI", 3, nullptr},  // stand-in:
    {"psn_init_np_libs", 3, nullptr},  // stand-in:
    {"psn_post_leaderboard_score", 3, nullptr},  // stand-in:
    {"matchmaking_add_find_param", 3, nullptr},  // stand-in:
    {"matchmaking_send_invites", 3, nullptr},  // stand-in:
    {"psn_np_commerce_dialog_open", 3, nullptr},  // stand-in:
    {"psn_set_tus_variable", 3, nullptr},  // stand-in:
    {"ps5_gamepad_set_trigger_effect_feedback", 3, nullptr},  // stand-in:
    {"psn_post_uds_event", 3, nullptr},  // stand-in:
    {"switch_controller_get_gyro_zero_drift_mode", 3, nullptr},  // stand-in:
    {"switch_controller_enable_sensor_fusion", 3, nullptr},  // stand-in:
    {"switch_irsensor_image_config_set_trimming_start", 3, nullptr},  // stand-in:
    {"switch_matchmaking_session_find", 3, nullptr},  // stand-in:
    {"switch_matchmaking_session_update_description", 3, nullptr},  // stand-in:
    {"switch_gameserver_login_user", 3, nullptr},  // stand-in:
    {"switch_leaderboard_post_score", 3, nullptr},  // stand-in:
    {"switch_npln_login_prearranged_user", 3, nullptr},  // stand-in:
    {"switch_npln_session_send_data", 3, nullptr},  // stand-in:
    {"xboxone_sprite_add_from_gamerpicture", 4, nullptr},  // stand-in:
    {"xboxone_matchmaking_create", 4, nullptr},  // stand-in:
    {"xboxone_matchmaking_join_invite", 4, nullptr},  // stand-in:
    {"xboxone_read_player_leaderboard", 4, nullptr},  // stand-in:
    {"xboxlive_sprite_add_from_gamerpicture", 4, nullptr},  // stand-in:
    {"xboxlive_read_player_leaderboard", 4, nullptr},  // stand-in:
    {"xboxlive_achievement_load_leaderboard", 4, nullptr},  // stand-in:
    {"xboxlive_matchmaking_join_invite", 4, nullptr},  // stand-in:
    {"ms_iap_QueryProducts", 4, nullptr},  // stand-in:
    {"ms_iap_ReportConsumableFulfillment", 4, nullptr},  // stand-in:
    {"ms_iap_ShowPurchaseUI", 4, nullptr},  // stand-in:
    {"ms_iap_ShowRedeemTokenUI", 4, nullptr},  // stand-in:
    {"psn_get_leaderboard_score_range", 4, nullptr},  // stand-in:
    {"psn_post_leaderboard_score_comment", 4, nullptr},  // stand-in:
    {"psn_get_friends_scores", 4, nullptr},  // stand-in:
    {"matchmaking_send_invites_no_ui", 4, nullptr},  // stand-in:
    {"psn_set_tus_data", 4, nullptr},  // stand-in:
    {"zvp_start_movie_recording", 4, nullptr},  // stand-in:
    {"switch_controller_set_sensor_fusion_params", 4, nullptr},  // stand-in:
    {"ps5_gamepad_set_trigger_effect_weapon", 5, nullptr},  // stand-in:
    {"ps5_gamepad_set_trigger_effect_vibration", 5, nullptr},  // stand-in:
    {"switch_irsensor_common_config_set_all", 5, nullptr},  // stand-in:
    {"switch_irsensor_cluster_config_set_window_of_interest", 5, nullptr},  // stand-in:
    {"switch_irsensor_moment_config_set_window_of_interest", 5, nullptr},  // stand-in:
    {"switch_npln_leaderboard_get_scores_near", 5, nullptr},  // stand-in:
    {"xboxone_stats_get_leaderboard", 6, nullptr},  // stand-in:
    {"xboxlive_stats_get_leaderboard", 6, nullptr},  // stand-in:
    {"switch_controller_vibrate_hd", 6, nullptr},  // stand-in:
    {"switch_npln_leaderboard_get_scores_range", 6, nullptr},  // stand-in:
    {"xboxone_stats_get_social_leaderboard", 7, nullptr},  // stand-in:
    {"xboxlive_stats_get_social_leaderboard", 7, nullptr},  // stand-in:
    {"switch_matchmaking_session_create", 7, nullptr},  // stand-in:
    {"switch_matchmaking_session_autojoin", 7, nullptr},  // stand-in:
    {"switch_controller_support_set_all", 8, nullptr},  // stand-in:
    {"extension_stubfunc_string", 0, nullptr},  // stand-in:
};

}  // namespace

static_assert(std::size(kIapRows) == 8);
static_assert(std::size(kRows) == 544);
static_assert(std::size(kIapRows) + kHelperRowCount + std::size(kRows) == 579);

void Zevo_InitFunctions() {
  // The withdrawn in-app-purchase family comes first, then the hidden
  // helpers the compiler calls, then the rest of the family.
  BuiltinStandIn_AddRows(kIapRows);
  VM_RegisterHelperFunctions();
  BuiltinStandIn_AddRows(kRows);
}
