// Korean texts of the page.
window.MelvokI18n.add('ko', {
  "Link this computer to your phone": "이 컴퓨터를 휴대폰에 연결",
  "Open Melvok on your phone.": "휴대폰에서 Melvok을 여세요.",
  "Go to Settings, then Linked devices.": "설정으로 이동한 다음 연결된 기기를 선택하세요.",
  "Scan the code that appears here and enter the six digits.": "여기에 표시되는 코드를 스캔하고 6자리 숫자를 입력하세요.",
  "Getting a code…": "코드를 가져오는 중…",
  "Linking is not available yet on this computer.": "이 컴퓨터에서는 아직 연결 기능을 사용할 수 없습니다.",
  "Could not reach the backend.": "백엔드에 연결할 수 없습니다.",
  "A phone is waiting for your chats": "휴대폰이 채팅을 기다리고 있습니다",
  "Settings": "설정",
  "Language": "언어",
  "System language": "시스템 언어",
  "Theme": "테마",
  "Same as the system": "시스템과 동일",
  "Light": "라이트",
  "Dark": "다크",
  "Text size": "글자 크기",
  "Show when I am typing": "내가 입력 중일 때 표시",
  "Show link previews": "링크 미리보기 표시",
  "Close": "닫기",
  "Invitations to groups open on your phone.": "그룹 초대는 휴대폰에서 열립니다.",
  "Contact links open once this computer is linked.": "연락처 링크는 이 컴퓨터가 연결되면 열립니다."
});
