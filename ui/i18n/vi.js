// Vietnamese texts of the page.
window.MelvokI18n.add('vi', {
  "Link this computer to your phone": "Liên kết máy tính này với điện thoại của bạn",
  "Open Melvok on your phone.": "Mở Melvok trên điện thoại của bạn.",
  "Go to Settings, then Linked devices.": "Vào Cài đặt, rồi chọn Thiết bị đã liên kết.",
  "Scan the code that appears here and enter the six digits.": "Quét mã hiển thị tại đây và nhập sáu chữ số.",
  "Getting a code…": "Đang lấy mã…",
  "Linking is not available yet on this computer.": "Tính năng liên kết chưa khả dụng trên máy tính này.",
  "Could not reach the backend.": "Không thể kết nối với backend.",
  "A phone is waiting for your chats": "Một điện thoại đang chờ các đoạn chat của bạn",
  "Settings": "Cài đặt",
  "Language": "Ngôn ngữ",
  "System language": "Ngôn ngữ hệ thống",
  "Theme": "Giao diện",
  "Same as the system": "Theo hệ thống",
  "Light": "Sáng",
  "Dark": "Tối",
  "Text size": "Cỡ chữ",
  "Show when I am typing": "Hiển thị khi tôi đang nhập",
  "Show link previews": "Hiển thị bản xem trước liên kết",
  "Close": "Đóng",
  "Invitations to groups open on your phone.": "Lời mời tham gia nhóm sẽ mở trên điện thoại của bạn.",
  "Contact links open once this computer is linked.": "Liên kết liên hệ sẽ mở được sau khi máy tính này được liên kết."
});
